#!/usr/bin/env python3
"""Benchmark of the direct channel against api-harness, in one run:

 - 200 MiB of audio fetched as a sealed attachment (the RPC's descriptor, then every chunk) against
   the same file as a plain GET on the loopback listener;
 - the same 200 MiB sent as a direct chunked upload against a plain multipart upload;
   targets: sealed at least 1/3 of the plain throughput, the program's peak memory at most its
   idle memory + 64 MiB. As the plain side's body is made before its clock starts and its clock
   stops when the bytes are in, the phone's sealing and opening of chunks (its own processors'
   work) are outside the clock too; the whole transfer with this Python phone's own work is
   printed beside, for information;
 - the time of one sealed request with 1,000, 10,000 and 65,536 replay entries against none, one
   after the other and four at once (each request's share of the whole).

Usage: bench/direct/run.py [BUILD_DIR]   (the build needs the tests: ./test builds them)
"""

import concurrent.futures
import json
import os
import sys
import time
import uuid

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "direct"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
os.environ["QBC_API_HARNESS"] = os.path.join(build, "tests", "harness", "api-harness")

from harness import Harness, temporary_root  # noqa: E402
from phone_client import CHUNK_BYTES, Phone, http_request, multipart, parse_link, post_json, wav_bytes  # noqa: E402

SIZE = 200 * 1024 * 1024
MIB = 1024 * 1024


def timed(action):
    started = time.perf_counter()
    result = action()
    return time.perf_counter() - started, result


def pair(harness):
    phone = Phone(harness.constants, harness.direct_port, harness.port)
    assert phone.claim(parse_link(harness.link)).status == 200
    deadline = time.monotonic() + 10
    while harness.loopback("GET", "/api/v1/health", token=phone.access_token).status != 200 or \
            harness.loopback("GET", "/api/v1/recordings", token=phone.access_token).status != 200:
        assert time.monotonic() < deadline, "the pairing never became active"
        time.sleep(0.05)
    return phone


def throughput(seconds):
    return SIZE / MIB / seconds


def transfers(data_folder):
    harness = Harness(data_folder, local_offer=True).start()
    phone = pair(harness)
    idle = harness.rss_kib("VmRSS")
    wav = wav_bytes(SIZE)
    token = {"Authorization": "Bearer " + phone.access_token}

    plain_id = str(uuid.uuid4()).upper()
    body, content_type = multipart({"id": plain_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
    plain_up, reply = timed(lambda: http_request(harness.port, "POST", "/api/v1/recordings", body,
                                                 dict(token, **{"Content-Type": content_type}), timeout=600))
    assert reply.status == 202, reply

    # The plain upload's body is made before its clock starts; so are the sealed chunks, which
    # are the phone's work on its own processors. The phone's whole upload, sealing included, is
    # timed apart.
    direct_id = str(uuid.uuid4()).upper()
    body, content_type = multipart({"id": direct_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
    manifest = phone.manifest("POST", "/api/v1/recordings", {"Content-Type": content_type}, len(body))
    chunks = [phone.chunk_body(manifest["uploadID"], index, body[index * CHUNK_BYTES:(index + 1) * CHUNK_BYTES])
              for index in range(manifest["chunkCount"])]

    def sealed_upload():
        assert phone.upload_start(manifest).status == 200
        reply = None
        for chunk in chunks:
            reply = post_json(phone.direct_port, "/api/v1/direct/upload/chunk", chunk)
            assert reply.status == 200, reply
        return phone.open_response(reply.json())
    sealed_up, answer = timed(sealed_upload)
    assert answer["status"] == 202, answer
    chunks = None

    phone_id = str(uuid.uuid4()).upper()
    body, content_type = multipart({"id": phone_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
    phone_up, answer = timed(lambda: phone.upload("POST", "/api/v1/recordings", {"Content-Type": content_type}, body))
    assert answer["status"] == 202, answer
    body = None

    plain_get, reply = timed(lambda: http_request(harness.port, "GET", f"/api/v1/recordings/{plain_id}/audio", b"", token, timeout=600))
    assert reply.status == 200 and len(reply.body) == SIZE

    def sealed_fetch(open_chunks):
        # The phone may fetch the chunks in any order; it keeps up to four connections to the Mac.
        # The plain GET's clock stops when its bytes are in; so does this one's, unless the
        # phone's opening of each chunk (Python's base64 is slow, and its threads share one
        # processor for it) is to be timed too.
        _, envelope = phone.rpc("GET", f"/api/v1/recordings/{plain_id}/audio")
        attachment = envelope["attachment"]
        count = attachment["chunkCount"]

        def fetch(index):
            reply = phone.attachment_chunk(attachment["id"], index)
            assert reply.status == 200, reply
            return phone.open_attachment_chunk(reply) if open_chunks else reply
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            chunks = list(pool.map(fetch, range(count - 1)))
        return chunks + [fetch(count - 1)]
    sealed_get, replies = timed(lambda: sealed_fetch(False))
    assert b"".join(phone.open_attachment_chunk(reply) for reply in replies) == wav
    replies = None
    phone_get, data = timed(lambda: sealed_fetch(True))
    assert b"".join(data) == wav
    peak = harness.rss_kib("VmHWM")
    assert harness.stop() == 0
    return {"plain_upload": plain_up, "sealed_upload": sealed_up, "plain_get": plain_get, "sealed_get": sealed_get,
            "phone_upload": phone_up, "phone_get": phone_get, "idle_kib": idle, "peak_kib": peak}


def sealed_request_times(data_folder, counts=(0, 1000, 10000, 65536), requests=20):
    """Mean time of one sealed request (an RPC of the health route) with about `count` replay
    entries: the list is filled to `count - 2 * requests` before the program starts."""
    harness = Harness(data_folder, local_offer=True).start()
    phone = pair(harness)
    assert harness.stop() == 0
    results = {}
    replay_file = os.path.join(data_folder, "DirectPairing", "ReplayIDs.json")
    reference_now = time.time() - 978307200
    for count in counts:
        entries = {f"bench|{uuid.uuid4()}": reference_now + 80000 for _ in range(max(0, count - 2 * requests))}
        os.makedirs(os.path.dirname(replay_file), exist_ok=True)
        with open(replay_file, "w") as f:
            json.dump(entries, f)
        harness = Harness(data_folder).start()
        phone.direct_port = harness.direct_port
        packets = [phone.rpc_packet("GET", "/api/v1/health") for _ in range(requests)]
        started = time.perf_counter()
        for packet in packets:
            reply = phone.send("/api/v1/direct/rpc", packet)
            assert reply.status == 200, (count, reply)
        one_by_one = (time.perf_counter() - started) / requests
        # The same number again on four connections at once, as a phone that fetches in parallel.
        packets = [phone.rpc_packet("GET", "/api/v1/health") for _ in range(requests)]
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for reply in pool.map(lambda packet: phone.send("/api/v1/direct/rpc", packet), packets):
                assert reply.status == 200, (count, reply)
        results[count] = (one_by_one, (time.perf_counter() - started) / requests)
        assert harness.stop() == 0
    return results


def main():
    with temporary_root() as work:
        t = transfers(os.path.join(work, "transfers"))
        print(f"200 MiB download: plain GET {throughput(t['plain_get']):.0f} MiB/s, sealed attachment "
              f"{throughput(t['sealed_get']):.0f} MiB/s, ratio {t['plain_get'] / t['sealed_get']:.2f} (target >= 0.33)")
        print(f"200 MiB upload: plain multipart {throughput(t['plain_upload']):.0f} MiB/s, direct chunked "
              f"{throughput(t['sealed_upload']):.0f} MiB/s, ratio {t['plain_upload'] / t['sealed_upload']:.2f} (target >= 0.33)")
        print(f"with the Python phone's own sealing and opening: upload {throughput(t['phone_upload']):.0f} MiB/s, "
              f"download {throughput(t['phone_get']):.0f} MiB/s (for information)")
        grown = (t["peak_kib"] - t["idle_kib"]) / 1024
        print(f"memory: idle {t['idle_kib'] / 1024:.0f} MiB, peak {t['peak_kib'] / 1024:.0f} MiB, peak - idle {grown:.0f} MiB (target <= 64)")
        times = sealed_request_times(os.path.join(work, "replay"))
        base = times[0][0]
        for count, (seconds, parallel) in times.items():
            print(f"sealed request with {count:>6} replay entries: {seconds * 1000:7.2f} ms ({seconds / base:5.1f} x none), "
                  f"four at once {parallel * 1000:7.2f} ms each")
        ok = t["plain_get"] / t["sealed_get"] >= 1 / 3 and t["plain_upload"] / t["sealed_upload"] >= 1 / 3 and grown <= 64
        print("targets met" if ok else "TARGETS MISSED")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
