"""The phone against the real program: pairing on the local network, sealed requests, uploads and
attachments, the listener's limits and the connection settings. Each test runs api-harness in the
phone's mode on a data folder of its own."""

import base64
import concurrent.futures
import ctypes
import hashlib
import json
import os
import shutil
import socket
import tempfile
import time
import unittest
import uuid

from harness import Harness, temporary_root
from phone_client import CHUNK_BYTES, Phone, b64url, multipart, parse_link, post_json, wav_bytes

REFUSED_CLAIM = {"error": "invalid_or_expired_local_pairing"}
UNAUTHORIZED = {"error": "unauthorized"}
# One user-perceived character made of two code points (four UTF-16 units).
THUMB = "\U0001F44D\U0001F3FD"


def can_cut_leading_blocks(folder):
    """Whether files in `folder` can lose their leading blocks (FALLOC_FL_COLLAPSE_RANGE)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
    block = os.statvfs(folder).f_bsize
    fd, path = tempfile.mkstemp(dir=folder)
    try:
        os.write(fd, b"x" * (2 * block))
        return libc.fallocate(fd, 0x08, 0, block) == 0
    finally:
        os.close(fd)
        os.unlink(path)


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class HarnessCase(unittest.TestCase):
    local_offer = True
    token = None

    def setUp(self):
        self.root = temporary_root()
        self.data = os.path.join(self.root.name, "data")
        self.harness = self.start()

    def tearDown(self):
        try:
            if self.harness.process:
                self.assertEqual(self.harness.stop(), 0)
        finally:
            self.harness.show_log(self.id())
            self.root.cleanup()

    def start(self, local_offer=None):
        harness = Harness(self.data, self.local_offer if local_offer is None else local_offer, self.token).start()
        self.phone_port = harness.direct_port
        return harness

    def restart(self, local_offer=None):
        self.assertEqual(self.harness.stop(), 0)
        self.harness = self.start(local_offer)
        if hasattr(self, "phone"):
            self.phone.direct_port = self.harness.direct_port
            self.phone.loopback_port = self.harness.port

    def new_phone(self):
        return Phone(self.harness.constants, self.harness.direct_port, self.harness.port)

    def token_works(self, token):
        return self.harness.loopback("GET", "/api/v1/recordings", token=token).status == 200

    def pair(self, name="Testphone"):
        self.payload = parse_link(self.harness.link)
        self.phone = self.new_phone()
        reply = self.phone.claim(self.payload, name)
        self.assertEqual(reply.status, 200, reply)
        # The controller picks the claim up within half a second and activates the token.
        self.assertTrue(wait_until(lambda: self.token_works(self.phone.access_token)), "the bootstrap's token never worked")
        return self.phone

    def replay_file(self):
        return os.path.join(self.data, "DirectPairing", "ReplayIDs.json")


class ClaimTests(HarnessCase):
    def test_refusals_leave_the_offer_open_until_one_claim_pairs(self):
        payload = parse_link(self.harness.link)
        phone = self.new_phone()
        self.assertEqual(payload["version"], 3)
        self.assertEqual(payload["rendezvousURL"], "")
        self.assertEqual(payload["transportMode"], "local")
        self.assertEqual(payload["offerID"], payload["offerID"].lower())
        self.assertAlmostEqual(payload["expiresAt"] / 1000 - time.time(), 300, delta=30)
        other_secret = b64url(os.urandom(32))
        refusals = [
            ("a body that is not JSON", b"{"),
            ("no ciphertext", {"offerID": payload["offerID"]}),
            ("the offer id in upper case", dict(phone.claim_packet(payload, "P"), offerID=payload["offerID"].upper())),
            ("a ciphertext that is not base64url", {"offerID": payload["offerID"], "ciphertext": "not base64!"}),
            ("a ciphertext with a space", {"offerID": payload["offerID"],
                                           "ciphertext": phone.claim_packet(payload, "P")["ciphertext"][:10] + " "}),
            ("sealed under the bootstrap salt", phone.claim_packet(payload, "P", salt=phone.crypto.bootstrap_salt)),
            ("sealed with another secret", phone.claim_packet(dict(payload, secret=other_secret), "P")),
            ("another offer id inside", phone.claim_packet(payload, "P", inner_offer_id=str(uuid.uuid4()))),
            ("an empty device name", phone.claim_packet(payload, "")),
            ("a device name of 121 characters", phone.claim_packet(payload, THUMB * 121)),
        ]
        for what, packet in refusals:
            with self.subTest(what):
                reply = post_json(self.phone_port, "/api/v1/direct/pair/claim", packet)
                self.assertEqual((reply.status, reply.json()), (401, REFUSED_CLAIM))

        reply = phone.claim(payload, THUMB * 120)
        self.assertEqual(reply.status, 200, reply)
        answer = reply.json()
        self.assertEqual(set(answer), {"sessionID", "serverName", "encryptedBootstrap"})
        self.assertEqual(answer["sessionID"], str(uuid.UUID(answer["sessionID"])))
        self.assertEqual(answer["serverName"], payload["macName"])
        self.assertEqual(phone.bootstrap["protocolVersion"], 3)
        self.assertEqual(phone.bootstrap["serverName"], payload["macName"])
        self.assertEqual(len(phone.access_token), 43)
        self.assertTrue(wait_until(lambda: self.token_works(phone.access_token)))
        self.assertFalse(self.token_works("x" * 43))

        again = phone.claim(payload, "Second")
        self.assertEqual((again.status, again.json()), (401, REFUSED_CLAIM), "an offer is claimed once")

    def test_without_an_offer_every_claim_is_refused(self):
        self.restart(local_offer=False)
        phone = self.new_phone()
        made_up = {"offerID": str(uuid.uuid4()), "secret": b64url(os.urandom(32))}
        reply = post_json(self.phone_port, "/api/v1/direct/pair/claim", phone.claim_packet(made_up, "P"))
        self.assertEqual((reply.status, reply.json()), (401, REFUSED_CLAIM))


class ChannelTests(HarnessCase):
    def setUp(self):
        super().setUp()
        self.pair()

    def test_the_local_network_listener_serves_only_the_direct_routes(self):
        token = {"Authorization": "Bearer " + self.phone.access_token}
        for method, path in [("GET", "/api/v1/health"), ("GET", "/api/v1/recordings"), ("POST", "/api/v1/recordings"),
                             ("GET", "/api/v1/direct/rpc"), ("GET", "/api/v1/events")]:
            with self.subTest(method + " " + path):
                from phone_client import http_request
                reply = http_request(self.phone_port, method, path, b"", token)
                self.assertEqual((reply.status, reply.json()), (404, {"error": "not_found"}))
        reply = self.harness.loopback("POST", "/api/v1/direct/rpc", b"{}", token=self.phone.access_token)
        self.assertEqual(reply.status, 404, "the direct routes are not served on the loopback listener")

    def test_sealed_calls_reach_the_api_with_the_pairings_token(self):
        reply, answer = self.phone.rpc("GET", "/api/v1/recordings")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["content-type"], "application/json")
        packet = reply.json()
        self.assertEqual(set(packet), {"messageID", "ciphertext"})
        self.assertEqual(answer["status"], 200)
        self.assertEqual(json.loads(base64.b64decode(answer["body"])), [])
        self.assertEqual(answer["headers"], answer["responseHeaders"])
        self.assertNotIn("Content-Length", answer["headers"])
        self.assertNotIn("Connection", answer["headers"])
        self.assertEqual(answer["method"], "GET")
        self.assertEqual(answer["path"], "/api/v1/recordings")

        reply, answer = self.phone.rpc("GET", f"/api/v1/recordings/{str(uuid.uuid4()).upper()}")
        self.assertEqual((reply.status, answer["status"]), (200, 404), "the route's own status travels sealed")

        reply, answer = self.phone.rpc("GET", "/api/v1/recordings", {"Authorization": "Bearer wrong", "Accept": "application/json"})
        self.assertEqual(answer["status"], 200, "the phone's Authorization is replaced by the pairing's token")

    def test_sealed_requests_that_do_not_open_are_refused(self):
        phone = self.phone
        message_id = str(uuid.uuid4())
        body = json.dumps(phone.envelope("GET", "/api/v1/health")).encode()
        good = phone.request_packet(body)
        refusals = [
            ("the session id in upper case", phone.request_packet(body, session_id=phone.session_id.upper())),
            ("another session id", phone.request_packet(body, session_id=str(uuid.uuid4()))),
            ("a message id that is not a UUID", dict(good, messageID="not-a-uuid")),
            ("sealed for the message id in upper case", phone.request_packet(body, message_id=message_id.upper(),
                                                                            sealed_id=message_id.upper())),
            ("sealed as an answer", phone.request_packet(body, direction=phone.crypto.response_word)),
            ("a ciphertext with a space", dict(good, ciphertext=good["ciphertext"][:8] + " " + good["ciphertext"][8:])),
            ("a box of 27 bytes", dict(good, ciphertext=b64url(os.urandom(27)))),
            ("no ciphertext", {"sessionID": phone.session_id, "messageID": message_id}),
            ("a body that is not JSON", b"[1"),
        ]
        for route in ("/api/v1/direct/rpc", "/api/v1/direct/pair/revoke"):
            for what, packet in refusals:
                with self.subTest(route=route, case=what):
                    reply = phone.send(route, packet)
                    self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED))

        # An id written in upper case is accepted; the keys and data use its lower-case form.
        upper = phone.request_packet(body, message_id=message_id.upper(), sealed_id=message_id)
        reply = phone.send("/api/v1/direct/rpc", upper)
        self.assertEqual(reply.status, 200)
        self.assertEqual(phone.open_response(reply.json())["status"], 200)
        again = phone.send("/api/v1/direct/rpc", dict(upper, messageID=message_id))
        self.assertEqual((again.status, again.json()), (401, UNAUTHORIZED), "both letter cases are one id")

    def test_the_message_id_is_spent_before_the_path_is_checked(self):
        phone = self.phone
        refused = [
            ("the event stream", "GET", "/api/v1/events", {}),
            ("the event stream with a query", "GET", "/api/v1/events?since=1", {}),
            ("a path outside the API", "GET", "/api/v2/recordings", {}),
            ("a line break in the path", "GET", "/api/v1/recordings\r\nX-Injected: 1", {}),
            ("a header name that is no token", "GET", "/api/v1/health", {"Bad Header": "1"}),
            ("a line break in a header value", "GET", "/api/v1/health", {"X-Note": "a\r\nX-Injected: 1"}),
            ("a method that is no token", "GE T", "/api/v1/health", {}),
        ]
        for what, method, path, headers in refused:
            with self.subTest(what):
                message_id = str(uuid.uuid4())
                reply = phone.send("/api/v1/direct/rpc", phone.rpc_packet(method, path, headers, message_id=message_id))
                self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED))
                valid = phone.send("/api/v1/direct/rpc", phone.rpc_packet("GET", "/api/v1/health", message_id=message_id))
                self.assertEqual((valid.status, valid.json()), (401, UNAUTHORIZED), "the id was spent")

        packet = phone.rpc_packet("GET", "/api/v1/health")
        self.assertEqual(phone.send("/api/v1/direct/rpc", packet).status, 200)
        self.assertEqual(phone.send("/api/v1/direct/rpc", packet).json(), UNAUTHORIZED, "a packet is accepted once")

        reply = phone.send("/api/v1/direct/rpc", phone.rpc_packet("GET", "/api/v1/health?bad query"))
        self.assertEqual((reply.status, reply.json()), (400, {"error": "invalid_direct_request"}))

    def test_revocation(self):
        phone = self.phone
        message_id = str(uuid.uuid4())
        reply = phone.revoke({"revoke": "yes"}, message_id=message_id)
        self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED))
        reply = phone.send("/api/v1/direct/rpc", phone.rpc_packet("GET", "/api/v1/health", message_id=message_id))
        self.assertEqual(reply.status, 200, "a payload that is not all booleans leaves its id unspent")

        message_id = str(uuid.uuid4())
        reply = phone.revoke({"revoke": False}, message_id=message_id)
        self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED))
        reply = phone.revoke(message_id=message_id)
        self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED), '{"revoke": false} spends its id')
        self.assertTrue(self.token_works(phone.access_token))

        packet = phone.request_packet(json.dumps({"revoke": True}).encode())
        reply = phone.send("/api/v1/direct/pair/revoke", packet)
        self.assertEqual((reply.status, reply.json()), (200, {"revoked": True}))
        self.assertEqual(phone.send("/api/v1/direct/pair/revoke", packet).json(), UNAUTHORIZED)
        self.assertFalse(self.token_works(phone.access_token))
        reply, _ = phone.rpc("GET", "/api/v1/health")
        self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED), "no pairing is in effect")

        self.restart(local_offer=False)
        self.assertFalse(self.token_works(phone.access_token), "the revocation outlasts a restart")
        reply, _ = phone.rpc("GET", "/api/v1/health")
        self.assertEqual(reply.status, 401)


class RestartTests(HarnessCase):
    def test_a_restart_keeps_the_pairing_the_replay_list_and_the_identity(self):
        phone = self.pair()
        first = self.payload
        packet = phone.rpc_packet("GET", "/api/v1/health")
        self.assertEqual(phone.send("/api/v1/direct/rpc", packet).status, 200)

        self.restart(local_offer=True)
        offer = parse_link(self.harness.link)
        self.assertEqual((offer["macIdentityKey"], offer["macRudoreKey"]), (first["macIdentityKey"], first["macRudoreKey"]))
        self.assertNotEqual(offer["offerID"], first["offerID"])
        self.assertTrue(self.token_works(phone.access_token), "the restored pairing's token is active")
        reply, answer = phone.rpc("GET", "/api/v1/health")
        self.assertEqual((reply.status, answer["status"]), (200, 200))
        self.assertEqual(phone.send("/api/v1/direct/rpc", packet).json(), UNAUTHORIZED, "the replay list survived")

        with open(self.replay_file()) as f:
            entries = json.load(f)
        self.assertEqual(len(entries), 2)
        self.assertEqual(os.stat(self.replay_file()).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(self.replay_file())).st_mode & 0o777, 0o700)


class UploadTests(HarnessCase):
    def setUp(self):
        super().setUp()
        self.pair()

    def recording_form(self, wav, recording_id):
        return multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})

    def test_a_large_recording_up_in_chunks_and_back_as_an_attachment(self):
        phone = self.phone
        wav = wav_bytes(7_000_000)
        recording_id = str(uuid.uuid4()).upper()
        body, content_type = self.recording_form(wav, recording_id)
        headers = {"Content-Type": content_type}
        path = "/api/v1/recordings?process=false"
        self.assertEqual((len(body) - 1) // CHUNK_BYTES + 1, 3)

        refused_starts = [
            ("no bytes", phone.manifest("POST", path, headers, 0, 1)),
            ("one byte over 500 MiB", phone.manifest("POST", path, headers, 524_288_001)),
            ("a chunk count one too high", phone.manifest("POST", path, headers, len(body), 4)),
            ("a route that takes no upload", phone.manifest("GET", "/api/v1/recordings", headers, len(body))),
            ("a recording that is not multipart", phone.manifest("POST", path, {"Content-Type": "application/json"}, len(body))),
        ]
        for what, manifest in refused_starts:
            with self.subTest(what):
                reply = phone.upload_start(manifest)
                self.assertEqual((reply.status, reply.json()), (400, {"error": "invalid_direct_upload_manifest"}))

        manifest = phone.manifest("POST", path, headers, len(body))
        message_id = str(uuid.uuid4())
        self.assertEqual(phone.upload_start(manifest, message_id=message_id).json(), {"accepted": True})
        replayed = phone.upload_start(phone.manifest("POST", path, headers, len(body)), message_id=message_id)
        self.assertEqual(replayed.json(), {"error": "invalid_direct_upload_manifest"}, "a message id starts one upload")
        spare = phone.manifest("POST", path, headers, 100)
        self.assertEqual(phone.upload_start(spare).json(), {"accepted": True})
        third = phone.upload_start(phone.manifest("POST", path, headers, 100))
        self.assertEqual(third.json(), {"error": "invalid_direct_upload_manifest"}, "two uploads are open at most")

        upload_id = manifest["uploadID"]
        piece = [body[i * CHUNK_BYTES:(i + 1) * CHUNK_BYTES] for i in range(3)]
        refused_chunks = [
            ("index 1 before index 0", phone.chunk_packet(upload_id, 1, piece[1])),
            ("an upload that was never started", phone.chunk_packet(str(uuid.uuid4()), 0, piece[0])),
            ("another session", phone.chunk_packet(upload_id, 0, piece[0], session_id=str(uuid.uuid4()))),
            ("sealed for another index", phone.chunk_packet(upload_id, 0, piece[0], sealed_index=1)),
            ("the index as text", dict(phone.chunk_packet(upload_id, 0, piece[0]), index="0")),
            ("a chunk of 3 MiB and one byte", phone.chunk_packet(upload_id, 0, body[:CHUNK_BYTES + 1])),
        ]
        for what, packet in refused_chunks:
            with self.subTest(what):
                reply = phone.send("/api/v1/direct/upload/chunk", packet)
                self.assertEqual((reply.status, reply.json()), (400, {"error": "invalid_direct_upload_chunk"}))

        # The member's name spelt with an escape is the same member.
        escaped = json.dumps(phone.chunk_packet(upload_id, 0, piece[0])).replace('"ciphertext"', '"cipher\\u0074ext"')
        self.assertEqual(phone.send("/api/v1/direct/upload/chunk", escaped.encode()).json(), {"accepted": True})
        # The same chunk from two connections at once is taken once, whichever comes first.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            twice = list(pool.map(lambda _: phone.upload_chunk(upload_id, 1, piece[1]).json(), range(2)))
        self.assertEqual(sorted(twice, key=json.dumps), [{"accepted": True}, {"error": "invalid_direct_upload_chunk"}])
        last = phone.upload_chunk(upload_id, 2, piece[2])
        self.assertEqual(last.status, 200)
        answer = phone.open_response(last.json())
        self.assertEqual(answer["status"], 202)
        self.assertEqual(json.loads(base64.b64decode(answer["body"])), {"id": recording_id, "status": "uploaded"})
        self.assertEqual(answer["correlationID"], manifest["correlationID"].upper())
        self.assertEqual(answer["headers"], {"Content-Type": "application/json"})
        self.assertEqual(phone.upload_chunk(upload_id, 2, piece[2]).json(), {"error": "invalid_direct_upload_chunk"})

        # The spare upload ends short of its byte count: a sealed error, and it is gone.
        short = phone.upload_chunk(spare["uploadID"], 0, b"x" * 50)
        self.assertEqual(short.status, 200)
        error = phone.open_response(short.json())
        self.assertEqual(error["status"], 400)
        self.assertEqual(json.loads(base64.b64decode(error["body"])),
                         {"error": "Die verschlüsselten Pairing-Daten konnten nicht gelesen werden."})
        self.assertEqual(phone.upload_chunk(spare["uploadID"], 0, b"x" * 50).json(), {"error": "invalid_direct_upload_chunk"})
        staging = [n for n in os.listdir(os.path.join(self.data, ".tmp")) if n.startswith("macclient-direct-upload-")] \
            if os.path.isdir(os.path.join(self.data, ".tmp")) else []
        self.assertEqual(staging, [], "finished uploads leave no folder")

        reply, answer = phone.rpc("GET", f"/api/v1/recordings/{recording_id}/audio")
        self.assertEqual((reply.status, answer["status"]), (200, 200))
        attachment = answer["attachment"]
        self.assertEqual({k: attachment[k] for k in ("byteCount", "chunkCount", "contentType", "fileExtension")},
                         {"byteCount": 7_000_000, "chunkCount": 3, "contentType": "audio/wav", "fileExtension": "wav"})
        self.assertEqual(answer["headers"]["Content-Length"], "7000000")
        self.assertEqual(base64.b64decode(answer["body"]), b"")
        fetched = phone.fetch_attachment(attachment, order=[1, 0, 2])
        self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(wav).hexdigest())
        gone = phone.attachment_chunk(attachment["id"], 0)
        self.assertEqual((gone.status, gone.json()), (404, {"error": "attachment_not_found"}), "served to its last chunk")

        _, answer = phone.rpc("GET", f"/api/v1/recordings/{recording_id}/audio?download=1")
        beyond = phone.attachment_chunk(answer["attachment"]["id"], 3)
        self.assertEqual((beyond.status, beyond.json()), (400, {"error": "invalid_attachment_chunk"}))
        self.assertEqual(phone.attachment_chunk(answer["attachment"]["id"], 0).status, 404, "a refused index forgets the offer")


    def test_a_chunked_recording_keeps_its_audio_where_the_chunks_were_written(self):
        # As with a recording uploaded in one request, the audio part of the reassembled body
        # becomes the recording's file without its bytes being written a second time: the stored
        # file is the body file the chunks went into (on a file system that can cut a file's
        # leading blocks off).
        phone = self.phone
        wav = wav_bytes(2 * CHUNK_BYTES + 12_346)
        recording_id = str(uuid.uuid4()).upper()
        body, content_type = self.recording_form(wav, recording_id)
        manifest = phone.manifest("POST", "/api/v1/recordings?process=false", {"Content-Type": content_type}, len(body))
        self.assertEqual(phone.upload_start(manifest).json(), {"accepted": True})
        staging = os.path.join(self.data, ".tmp")
        folders = [n for n in os.listdir(staging) if n.startswith("macclient-direct-upload-")]
        self.assertEqual(len(folders), 1)
        body_file = os.path.join(staging, folders[0], "request-body")
        if not can_cut_leading_blocks(os.path.join(staging, folders[0])):
            self.skipTest("the temporary folder's file system cannot cut a file's leading blocks")
        body_inode = os.stat(body_file).st_ino

        for index in range(manifest["chunkCount"]):
            reply = phone.upload_chunk(manifest["uploadID"], index, body[index * CHUNK_BYTES:(index + 1) * CHUNK_BYTES])
            self.assertEqual(reply.status, 200)
        answer = phone.open_response(reply.json())
        self.assertEqual((answer["status"], json.loads(base64.b64decode(answer["body"]))), (202, {"id": recording_id, "status": "uploaded"}))

        stored = [os.path.join(folder, name) for folder, _, names in os.walk(self.data) for name in names
                  if os.stat(os.path.join(folder, name)).st_ino == body_inode]
        self.assertEqual(len(stored), 1, "the body file became the recording's audio")
        with open(stored[0], "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(wav).hexdigest())
        self.assertEqual([n for n in os.listdir(staging) if n.startswith("macclient-direct-upload-")], [])

    def test_a_phone_fetching_on_four_connections_at_once_is_never_turned_away(self):
        # Each chunk on a new connection, the next one opened the moment an answer is in: the
        # answered connection must not count against the phone's four while its close is pending.
        wav = wav_bytes(40 * 1024 * 1024)
        recording_id = str(uuid.uuid4()).upper()
        body, content_type = self.recording_form(wav, recording_id)
        reply = self.harness.loopback("POST", "/api/v1/recordings?process=false", body, token=self.phone.access_token,
                                      headers={"Content-Type": content_type})
        self.assertEqual(reply.status, 202, reply)
        for _ in range(12):
            _, answer = self.phone.rpc("GET", f"/api/v1/recordings/{recording_id}/audio")
            attachment = answer["attachment"]

            def fetch(index):
                reply = self.phone.attachment_chunk(attachment["id"], index)
                self.assertEqual(reply.status, 200, reply)
                return reply
            # The last chunk ends the offer, so it comes once the others are in. The chunks are
            # opened afterwards, so that the connections follow each other as fast as they can.
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                replies = list(pool.map(fetch, range(attachment["chunkCount"] - 1)))
            replies.append(fetch(attachment["chunkCount"] - 1))
            fetched = b"".join(self.phone.open_attachment_chunk(reply) for reply in replies)
            self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(wav).hexdigest())


class LimitsTests(HarnessCase):
    @staticmethod
    def connect(port):
        s = socket.create_connection(("127.0.0.1", port), timeout=15)
        return s

    @staticmethod
    def closed_without_a_byte(s, timeout):
        s.settimeout(timeout)
        try:
            return s.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return False

    def test_one_peer_holds_four_connections_and_a_head_must_come_within_ten_seconds(self):
        opened = [self.connect(self.phone_port) for _ in range(4)]
        fifth = self.connect(self.phone_port)
        self.assertTrue(self.closed_without_a_byte(fifth, 5), "a peer's fifth connection is closed at once")
        started = time.monotonic()
        opened[0].sendall(b"POST /api/v1/direct/rpc HTTP/1.1\r\nContent-Length: 2\r\n")
        for s in opened:
            self.assertTrue(self.closed_without_a_byte(s, 15))
        self.assertGreater(time.monotonic() - started, 8)
        self.assertEqual(self.harness.loopback("GET", "/api/v1/health").status, 200)
        for s in opened + [fifth]:
            s.close()

    def test_each_listener_has_sixteen_connections_of_its_own(self):
        phone = self.pair()
        # Sixteen requests whose heads are complete and whose bodies never come.
        held = [self.connect(self.harness.port) for _ in range(16)]
        for s in held:
            s.sendall(b"PUT /api/v1/connection/settings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                      phone.access_token.encode() + b"\r\nContent-Length: 2\r\n\r\n")
        time.sleep(0.3)
        # The loopback listener's 17th waits in line, unanswered while every place is taken.
        extra = self.connect(self.harness.port)
        extra.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
        extra.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            extra.recv(1)
        # A full loopback listener leaves the local network's own places, and the phone's call
        # is still replayed to the loopback API.
        reply, answer = phone.rpc("GET", "/api/v1/health")
        self.assertEqual((reply.status, answer["status"]), (200, 200))
        # A place that comes free goes to the one in line, which gets its own answer.
        held.pop().close()
        extra.settimeout(5)
        answered = b""
        while piece := extra.recv(65536):
            answered += piece
        self.assertTrue(answered.startswith(b"HTTP/1.1 200 "), answered[:80])
        self.assertEqual(self.harness.loopback("GET", "/api/v1/health").status, 200)
        for s in held + [extra]:
            s.close()
        # Sixteen that never send a byte give way, the oldest first, to a client with a request;
        # the one that gives way is told to come back.
        idle = [self.connect(self.harness.port) for _ in range(16)]
        time.sleep(0.3)
        self.assertEqual(self.harness.loopback("GET", "/api/v1/health").status, 200)
        idle[0].settimeout(5)
        told = b""
        while piece := idle[0].recv(65536):
            told += piece
        self.assertTrue(told.startswith(b"HTTP/1.1 503 "), told[:80])
        self.assertIn(b"\r\nRetry-After: 1\r\n", told)
        self.assertTrue(told.endswith(b'{"error":"too_many_connections"}'), told)
        for s in idle:
            s.close()

    def test_the_relay_mode_stops_the_listener_a_moment_later(self):
        phone = self.pair()
        reply = self.harness.loopback("PUT", "/api/v1/connection/settings", json.dumps({"transportMode": "relay"}).encode(),
                                      token=phone.access_token)
        self.assertEqual((reply.status, reply.json()), (200, {"transportMode": "relay"}))
        early = self.connect(self.phone_port)
        time.sleep(1.2)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.phone_port), timeout=5)
        body = json.dumps(phone.rpc_packet("GET", "/api/v1/health")).encode()
        early.sendall(b"POST /api/v1/direct/rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                      str(len(body)).encode() + b"\r\n\r\n" + body)
        early.settimeout(10)
        received = b""
        while chunk := early.recv(65536):
            received += chunk
        early.close()
        self.assertTrue(received.startswith(b"HTTP/1.1 200 "), received[:100])

        settings = self.harness.loopback("GET", "/api/v1/connection/settings", token=phone.access_token).json()
        self.assertEqual(settings["transportMode"], "relay")
        self.harness.loopback("PUT", "/api/v1/connection/settings", json.dumps({"transportMode": "local"}).encode(),
                              token=phone.access_token)
        reply, answer = phone.rpc("GET", "/api/v1/health")
        self.assertEqual((reply.status, answer["status"]), (200, 200))


class ConnectionSettingsTests(HarnessCase):
    local_offer = False
    token = "settings-token-0123456789abcdefghijklmnopq"

    def put(self, value):
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        return self.harness.loopback("PUT", "/api/v1/connection/settings", body, token=self.token)

    def get(self):
        reply = self.harness.loopback("GET", "/api/v1/connection/settings", token=self.token)
        self.assertEqual(reply.status, 200)
        return reply.json()

    def test_reading_and_changing_the_settings(self):
        self.assertEqual(self.get(), {"transportMode": "local", "relayURL": "", "relayAccount": {}})
        self.assertEqual(self.put({"transportMode": "relay", "relayURL": "HTTPS://relay.example.org/base"}).json(),
                         {"transportMode": "relay"})
        self.assertEqual(self.get()["relayURL"], "HTTPS://relay.example.org/base")
        refused = [
            ("the mode in another letter case", {"transportMode": "Relay"}, "invalid_transport_mode"),
            ("no mode", {"relayURL": "https://relay.example.org"}, "invalid_transport_mode"),
            ("a body that is not JSON", b"transportMode=relay", "invalid_transport_mode"),
            ("plain http", {"transportMode": "local", "relayURL": "http://relay.example.org"}, "invalid_relay_url"),
            ("a user name", {"transportMode": "local", "relayURL": "https://me@relay.example.org"}, "invalid_relay_url"),
            ("a query", {"transportMode": "local", "relayURL": "https://relay.example.org/?a=1"}, "invalid_relay_url"),
            ("a fragment", {"transportMode": "local", "relayURL": "https://relay.example.org/#top"}, "invalid_relay_url"),
        ]
        for what, body, code in refused:
            with self.subTest(what):
                reply = self.put(body)
                self.assertEqual((reply.status, reply.json()), (400, {"error": code}))
        self.assertEqual(self.get()["transportMode"], "relay", "a refused change applies no mode")
        self.assertEqual(self.get()["relayURL"], "HTTPS://relay.example.org/base")

        self.assertEqual(self.put({"transportMode": "local", "relayURL": "  \n"}).json(), {"transportMode": "local"})
        self.assertEqual(self.get(), {"transportMode": "local", "relayURL": "", "relayAccount": {}})

    def test_the_stored_relay_account_is_shown_without_its_tokens(self):
        self.assertEqual(self.harness.stop(), 0)
        credentials = {"relayURL": "https://relay.example.org", "accessToken": "secret-a", "refreshToken": "secret-r",
                       "accessExpiresAt": "2030-01-01T00:00:00Z", "refreshExpiresAt": "2030-02-01T00:00:00.250Z",
                       "account": {"id": "1", "username": "anna", "role": "admin", "createdAt": "2025-01-01T00:00:00Z"}}
        keychain = os.path.join(self.data, "keychain.json")
        with open(keychain, "w") as f:
            json.dump({"org.quillbergcast.app.relay-account\ncredentials": base64.b64encode(json.dumps(credentials).encode()).decode()}, f)
        self.harness = self.start()
        reply = self.harness.loopback("GET", "/api/v1/connection/settings", token=self.token)
        self.assertEqual(reply.json()["relayAccount"], {"username": "anna", "role": "admin"})
        self.assertNotIn(b"secret-", reply.body)

    def test_an_unreadable_replay_state_keeps_to_the_loopback_listener(self):
        self.assertEqual(self.harness.stop(), 0)
        os.makedirs(os.path.dirname(self.replay_file()), exist_ok=True)
        with open(self.replay_file(), "w") as f:
            f.write("{not json")
        self.harness = self.start()
        self.assertIn("Direct pairing disabled: replay protection state could not be loaded", self.harness.log())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.phone_port), timeout=5)
        self.assertEqual(self.get()["transportMode"], "relay")
        self.assertEqual(self.put({"transportMode": "local"}).json(), {"transportMode": "local"})
        self.assertEqual(self.get()["transportMode"], "relay")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.phone_port), timeout=5)


class ReplayStateTests(HarnessCase):
    def test_an_unwritable_replay_state_refuses_every_sealed_request(self):
        phone = self.pair()
        self.assertEqual(phone.rpc("GET", "/api/v1/health")[0].status, 200)
        os.remove(self.replay_file())
        os.mkdir(self.replay_file())
        for route, packet in [("/api/v1/direct/rpc", phone.rpc_packet("GET", "/api/v1/health")),
                              ("/api/v1/direct/pair/revoke", phone.request_packet(b'{"revoke": true}'))]:
            reply = phone.send(route, packet)
            self.assertEqual((reply.status, reply.json()), (401, UNAUTHORIZED))
        line = "Direct pairing request rejected because replay state could not be persisted"
        self.assertTrue(wait_until(lambda: self.harness.log().count(line) == 2), self.harness.log())
        self.assertTrue(self.token_works(phone.access_token), "the refused revocation changed nothing")
        os.rmdir(self.replay_file())
        self.assertEqual(phone.rpc("GET", "/api/v1/health")[0].status, 200, "the next request saves again")


if __name__ == "__main__":
    unittest.main()
