"""The phone paired through the relay, against the real program and the relay double, each in a
process of its own: the relay account signed in through the API, the relay offer and its QR code,
the phone's claim at the service, the bootstrap's token at the API, and the pairing across a
restart; then the phone's requests, audio and uploads through the relay's queues, the relay going
away and coming back, and the local mode, which leaves the relay alone."""

import base64
import hashlib
import json
import os
import stat
import subprocess
import time
import unittest
import uuid

from harness import Harness, RelayDouble, temporary_root
from phone_client import CHUNK_BYTES, Phone, RelayChannel, multipart, parse_link, split_chunks, wav_bytes

TOKEN = "relay-test-token-0123456789-abcdefghijklmnop"


def end_harness_and_relay(case):
    """Stops the case's harness (which must end with status 0), its relay double and its folder."""
    try:
        if case.harness and case.harness.process:
            status = case.harness.stop()
            case.assertEqual(status, 0, "the harness's end: " + case.harness.log()[-4000:])
    finally:
        if case.harness:
            case.harness.show_log(case.id())
        case.relay.stop()
        case.root.cleanup()


class RelayPairingTests(unittest.TestCase):
    def setUp(self):
        self.root = temporary_root()
        self.data = os.path.join(self.root.name, "data")
        self.relay = RelayDouble(os.path.join(self.root.name, "relay"))
        self.harness = None

    def tearDown(self):
        end_harness_and_relay(self)

    def start(self, **options):
        if self.harness and self.harness.process:
            self.assertEqual(self.harness.stop(), 0)
        self.harness = Harness(self.data, relay_ca=self.relay.certificate, direct=False, **options).start()
        return self.harness

    def put(self, path, value, token=TOKEN):
        return self.harness.loopback("PUT", path, json.dumps(value).encode(), token=token)

    def sign_in(self):
        self.start(token=TOKEN)
        self.assertEqual(self.put("/api/v1/connection/settings", {"transportMode": "relay", "relayURL": self.relay.url}).status, 200)
        self.relay.control("POST", "accounts", {"username": "anna", "password": "geheim", "role": "admin"})
        reply = self.put("/api/v1/relay/account", {"action": "login", "username": "anna", "password": "geheim"})
        self.assertEqual((reply.status, reply.json()), (200, {"configured": True, "username": "anna", "role": "admin"}))
        login = self.relay.log("POST /api/v1/auth/login")
        self.assertEqual(len(login), 1)
        self.assertEqual(json.loads(login[0]["body"]), {"username": "anna", "password": "geheim"})
        for entry in self.relay.log():
            self.assertNotIn("geheim", json.dumps(entry["headers"]))
        self.assertNotIn(b"Token", reply.body)
        self.assertNotIn("geheim", self.harness.log(), "no password in the log")

    def test_pairing_through_the_relay_end_to_end(self):
        self.sign_in()
        self.start(relay_offer=True)
        self.assertEqual(self.harness.wait_for_state("Warte auf iPhone \u2026"), "Warte auf iPhone \u2026")

        # The offer as the service received it, and the QR code read back by a scanner.
        offers = self.relay.control("GET", "offers")
        self.assertEqual(len(offers), 1)
        self.assertEqual(sorted(offers[0]["request"]),
                         ["bootstrap", "deviceName", "identityKey", "protocolVersion", "rudoreKey", "secretHash"])
        code = os.path.join(self.data, "pairing-qr.png")
        self.assertEqual(stat.S_IMODE(os.stat(code).st_mode), 0o600, "the code holds the offer's secret")
        scanned = subprocess.run(["zbarimg", "--raw", "-q", code], capture_output=True,
                                 text=True, check=True).stdout.strip()
        self.assertEqual(scanned, self.harness.link)
        payload = parse_link(self.harness.link)
        self.assertEqual(payload["version"], 2)
        self.assertEqual(payload["transportMode"], "relay")
        self.assertEqual(payload["rendezvousURL"], self.relay.url)
        self.assertEqual(payload["offerID"], offers[0]["id"])
        self.assertEqual(payload["macRudoreKey"], offers[0]["request"]["rudoreKey"])

        phone = Phone(self.harness.constants, 0, self.harness.port)
        reply = phone.claim_relay(payload, "Annas iPhone", cafile=self.relay.certificate)
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(phone.bootstrap["protocolVersion"], 2)
        self.harness.wait_for_state("Verbunden mit Annas iPhone")
        self.assertEqual(self.harness.loopback("GET", "/api/v1/recordings", token=phone.access_token).status, 200)
        self.assertEqual(self.harness.loopback("GET", "/api/v1/recordings", token=TOKEN).status, 401)

        # A restart on the same folder restores the pairing with the same token.
        self.start()
        self.harness.wait_for_state("Verbunden mit Annas iPhone")
        self.assertEqual(self.harness.loopback("GET", "/api/v1/recordings", token=phone.access_token).status, 200)
        # The heartbeat goes out at once, but on a loaded machine it can reach the double after the GET.
        deadline = time.monotonic() + 30
        while not (beats := self.relay.log("POST /api/v1/pairing/sessions/{id}/heartbeat")):
            self.assertLess(time.monotonic(), deadline, "the restored relay pairing sends its heartbeat")
            time.sleep(0.05)
        self.assertEqual(beats[-1]["headers"]["authorization"], "Bearer " + phone.session_token)

    def test_an_offer_without_an_account_ends_with_the_reason(self):
        self.start(token=TOKEN)
        self.assertEqual(self.put("/api/v1/connection/settings", {"transportMode": "relay", "relayURL": self.relay.url}).status, 200)
        self.harness.stop()
        with self.assertRaises(AssertionError):
            self.start(relay_offer=True)
        self.assertIn("Melde dich in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest.", self.harness.log())


# Short waits of the keep-alive, the back-offs and the idle inbox; the long poll keeps its 25 s, so a
# request picked up at once shows that the relay's held poll returned early.
FAST = json.dumps({"heartbeatMs": 400, "relayFailureBackoffMs": 300, "relayIdleSleepMs": 200, "relayServerMissingSleepMs": 200,
                   "relayPollIntervalMs": 200})


class RelayPairedCase(unittest.TestCase):
    """A phone paired through the relay double with the program, and its channel on the relay."""

    seed = 0

    def setUp(self):
        self.root = temporary_root()
        self.data = os.path.join(self.root.name, "data")
        self.relay_folder = os.path.join(self.root.name, "relay")
        self.relay = RelayDouble(self.relay_folder)
        self.harness = None
        try:
            self.pair()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        end_harness_and_relay(self)

    def start(self, *extra, **options):
        if self.harness and self.harness.process:
            self.assertEqual(self.harness.stop(), 0)
        self.harness = Harness(self.data, relay_ca=self.relay.certificate, direct=False,
                               extra=["--pairing-timing", FAST, *extra], **options).start()
        return self.harness

    def pair(self):
        self.start(token=TOKEN)
        put = lambda path, value: self.harness.loopback("PUT", path, json.dumps(value).encode(), token=TOKEN)
        self.assertEqual(put("/api/v1/connection/settings", {"transportMode": "relay", "relayURL": self.relay.url}).status, 200)
        self.relay.control("POST", "accounts", {"username": "anna", "password": "geheim", "role": "admin"})
        self.assertEqual(put("/api/v1/relay/account", {"action": "login", "username": "anna", "password": "geheim"}).status, 200)
        extra = ["--seed-recordings", str(self.seed)] if self.seed else []
        self.start(*extra, relay_offer=True)
        self.phone = Phone(self.harness.constants, 0, self.harness.port)
        reply = self.phone.claim_relay(parse_link(self.harness.link), "Annas iPhone", cafile=self.relay.certificate)
        self.assertEqual(reply.status, 200, reply)
        self.harness.wait_for_state("Verbunden mit Annas iPhone")
        self.channel = RelayChannel(self.phone, self.relay.url, self.relay.certificate)

    def direct(self, method, path, body=b"", token=None, headers=None):
        return self.harness.loopback(method, path, body, token=token or self.phone.access_token, headers=headers)

    def queues(self):
        return self.relay.queues(self.phone.session_id)

    def wait_until(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def log_targets(self, route):
        return [e["target"] for e in self.relay.log(route)]

    def upload_folders(self):
        folder = os.path.join(self.data, ".tmp")
        return [n for n in os.listdir(folder) if n.startswith("relay-upload-")] if os.path.isdir(folder) else []


ACK = "POST /api/v1/relay/sessions/{id}/messages/{mid}/ack"
PUT_CHUNK = "PUT /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}"
MANIFEST = "POST /api/v1/relay/sessions/{id}/messages"
UPLOAD_FETCH = "GET /api/v1/relay/sessions/{id}/uploads/{uid}/chunks"
UPLOAD_ACK = "POST /api/v1/relay/sessions/{id}/uploads/{uid}/ack"
QUEUE_POLL = "GET /api/v1/relay/sessions/{id}"


class RelayRequestTests(RelayPairedCase):
    seed = 3

    def test_a_relayed_get_is_answered_like_the_direct_one(self):
        direct = self.direct("GET", "/api/v1/recordings")
        self.assertEqual(direct.status, 200)
        self.assertEqual(len(direct.json()), 3)

        request_id, answer_id, answer = self.channel.rpc("GET", "/api/v1/recordings", {"Accept": "application/json"})
        self.assertNotEqual(answer_id, request_id, "the answer travels under a new message id")
        self.assertEqual(answer_id, answer_id.lower())
        self.assertEqual((answer["status"], answer["method"], answer["path"]), (200, "GET", "/api/v1/recordings"))
        self.assertEqual(base64.b64decode(answer["body"]), direct.body)
        self.assertNotIn("Content-Length", answer["headers"])
        self.wait_until(lambda: request_id in self.queues()["acknowledged"], "the request is acknowledged")
        self.assertEqual([m for m in self.queues()["messages"] if m["direction"] == "request"], [])

        # The server sees the pairing's token whatever the phone put into the envelope.
        self.assertEqual(self.direct("GET", "/api/v1/recordings", token="phone-made-up").status, 401)
        for headers in ({"Authorization": "Bearer phone-made-up"}, {"authorization": "Basic eDp5"}, {}):
            with self.subTest(headers=headers):
                _, _, answer = self.channel.rpc("GET", "/api/v1/recordings", headers)
                self.assertEqual(answer["status"], 200)
                self.assertEqual(base64.b64decode(answer["body"]), direct.body)
        self.assertNotIn("phone-made-up", self.harness.log())

    def test_refused_paths_are_answered_and_acknowledged(self):
        refused = {"error": "invalid_relay_request"}
        cases = [
            ("another version", "GET", "/api/v2/recordings"),
            ("the bare prefix", "GET", "/api/v1"),
            ("a carriage return", "GET", "/api/v1/recordings\rX"),
            ("a line feed", "GET", "/api/v1/recordings\nX-Injected: 1"),
            ("the event stream", "GET", "/api/v1/events"),
            ("the event stream with a query", "GET", "/api/v1/events?since=0"),
            ("a query that is not percent-encoding", "GET", "/api/v1/recordings?q=%zz"),
            ("a method that is no token", "GET /x", "/api/v1/recordings"),
        ]
        sent = {}
        for what, method, path in cases:
            envelope = Phone.envelope(method, path)
            sent[what] = (self.channel.send(envelope), envelope["correlationID"])
        for what, method, path in cases:
            with self.subTest(what):
                request_id, correlation = sent[what]
                _, answer = self.channel.await_response(correlation)
                self.assertEqual((answer["status"], json.loads(base64.b64decode(answer["body"]))), (400, refused))
                self.assertEqual(answer["path"], path)
                self.wait_until(lambda: request_id in self.queues()["acknowledged"], "acknowledged")

        # What the local server refuses reaches the phone as it is.
        missing = str(uuid.uuid4()).upper()
        direct = self.direct("GET", f"/api/v1/recordings/{missing}")
        _, _, answer = self.channel.rpc("GET", f"/api/v1/recordings/{missing}")
        self.assertEqual((answer["status"], base64.b64decode(answer["body"])), (direct.status, direct.body))
        self.assertEqual(direct.status, 404)

    def test_a_request_runs_once_however_often_the_relay_delivers_it(self):
        lists = lambda: [entry["name"] for entry in self.direct("GET", "/api/v1/lists").json()["lists"]]
        before = lists()
        headers = {"Content-Type": "application/json"}

        # Two messages with one correlation id: one list, two equal answers.
        envelope = Phone.envelope("POST", "/api/v1/lists", headers, json.dumps({"name": "Team"}).encode())
        first, second = self.channel.send(envelope), self.channel.send(envelope)
        self.wait_until(lambda: {first, second} <= set(self.queues()["acknowledged"]), "both are acknowledged")
        answers = [e for _, e in self.channel.responses() if e["correlationID"] == envelope["correlationID"]]
        self.assertEqual(len(answers), 2)
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0]["status"], 201)
        self.assertEqual(lists().count("Team"), 1)

        # An acknowledgement refused once: answered again from the journal on the next pass.
        self.relay.control("POST", "fault", {"route": ACK, "status": 500, "body": '{"error":"busy"}', "times": 1})
        other = Phone.envelope("POST", "/api/v1/lists", headers, json.dumps({"name": "Vertrieb"}).encode())
        request_id = self.channel.send(other)
        self.wait_until(lambda: request_id in self.queues()["acknowledged"], "acknowledged on the second try")
        answers = [e for _, e in self.channel.responses() if e["correlationID"] == other["correlationID"]]
        self.assertEqual(len(answers), 2)
        self.assertEqual(answers[0], answers[1])

        # Delivered again after its acknowledgement: answered, but it does not run again.
        self.relay.control("POST", f"queues/{self.phone.session_id}/redeliver", {"id": request_id})
        self.wait_until(lambda: self.queues()["acknowledged"].count(request_id) == 2, "acknowledged again")
        answers = [e for _, e in self.channel.responses() if e["correlationID"] == other["correlationID"]]
        self.assertEqual(len(answers), 3)
        self.assertEqual(answers[2], answers[0])
        self.assertEqual(sorted(lists()), sorted(before + ["Team", "Vertrieb"]))

    def test_a_request_put_during_the_long_poll_is_picked_up_at_once(self):
        # The inbox is idle: its long poll (25 s) is held by the relay.
        self.wait_until(lambda: self.queues()["heldRequests"] >= 1, "the computer's long poll is held")
        polls_before = len(self.relay.log(QUEUE_POLL))
        time.sleep(1.0)
        self.assertEqual(len(self.relay.log(QUEUE_POLL)), polls_before, "an idle inbox does not poll again while held")

        started = time.monotonic()
        _, _, answer = self.channel.rpc("GET", "/api/v1/recordings")
        elapsed = time.monotonic() - started
        self.assertEqual(answer["status"], 200)
        self.assertLess(elapsed, 10, "answered long before the held poll's 25 s are over")
        held = [e for e in self.relay.log(QUEUE_POLL) if "wait=25" in e["target"]]
        self.assertTrue(held and all("queue=mac" in e["target"] for e in held), held)


class RelayAttachmentTests(RelayPairedCase):
    seed = 1

    def seeded_audio(self):
        with open(os.path.join(self.data, "seeded-recordings.txt")) as f:
            recording_id = f.read().split()[0]
        return recording_id, os.path.join(self.data, "Recordings", recording_id + ".m4a")

    def attachment_files(self):
        folder = os.path.join(self.data, "RelayRPCJournal", "attachments")
        return os.listdir(folder) if os.path.isdir(folder) else []

    def test_audio_travels_as_sealed_chunks_and_resumes_where_the_relay_stopped(self):
        wav = wav_bytes(7_000_000)
        recording_id = str(uuid.uuid4()).upper()
        body, content_type = multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
        self.assertIn(self.direct("POST", "/api/v1/recordings?process=false", body, headers={"Content-Type": content_type}).status, (200, 201, 202))

        # The relay drops the connection whenever the third chunk of a message is put.
        self.relay.faults(dropMessageChunkPutAt=2)
        envelope = Phone.envelope("GET", f"/api/v1/recordings/{recording_id}/audio")
        request_id = self.channel.send(envelope)
        self.wait_until(lambda: "HTTPS relay RPC inbox deferred: " in self.harness.log(), "the pass gives up at the third chunk")
        self.relay.faults(dropMessageChunkPutAt=None)
        _, answer = self.channel.await_response(envelope["correlationID"])

        self.assertEqual(answer["status"], 200)
        self.assertEqual(base64.b64decode(answer["body"]), b"")
        attachment = answer["attachment"]
        self.assertEqual({k: attachment[k] for k in ("byteCount", "chunkCount", "contentType", "fileExtension")},
                         {"byteCount": 7_000_000, "chunkCount": 3, "contentType": "audio/wav", "fileExtension": "wav"})
        attachment_id = attachment["id"].lower()
        announced = [json.loads(e["body"]) for e in self.relay.log(MANIFEST) if json.loads(e["body"])["id"] == attachment_id]
        self.assertGreaterEqual(len(announced), 2, "announced again on the next pass")
        self.assertTrue(all(a == {"id": attachment_id, "direction": "attachment", "size": 7_000_048, "chunkCount": 3} for a in announced))
        puts = [t.rsplit("/", 1)[1] for t in self.log_targets(PUT_CHUNK) if f"/messages/{attachment_id}/" in t]
        self.assertEqual((puts.count("0"), puts.count("1")), (1, 1), "chunks the relay holds are not put again")
        self.assertGreaterEqual(puts.count("2"), 2)

        fetched = self.channel.attachment(attachment)
        self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(wav).hexdigest())
        self.wait_until(lambda: request_id in self.queues()["acknowledged"], "the request is acknowledged")
        self.wait_until(lambda: self.attachment_files() == [], "the attachment file goes with the acknowledgement")

    def test_audio_above_500_mib_is_refused_with_413_and_500_mib_pass(self):
        # The real limit, on a sparse file: 524,288,001 bytes are one too many.
        recording_id, audio = self.seeded_audio()
        with open(audio, "wb") as f:
            f.truncate(524_288_001)
        _, _, answer = self.channel.rpc("GET", f"/api/v1/recordings/{recording_id}/audio", timeout=120)
        self.assertEqual(answer["status"], 413)
        self.assertEqual(answer["headers"].get("Content-Type"), "application/json")
        self.assertEqual(json.loads(base64.b64decode(answer["body"])),
                         {"error": "audio_too_large_for_relay",
                          "message": "Die Audiodatei überschreitet das Größenlimit der verschlüsselten Relay-Übertragung (500 MiB)."})
        self.assertNotIn("attachment", answer)
        self.assertEqual([m for m in self.queues()["messages"] if m["direction"] == "attachment"], [])
        self.wait_until(lambda: self.attachment_files() == [], "no attachment file is left")

        # Exactly 500 MiB go, in 167 chunks (the relay forgets their bytes here).
        self.relay.faults(keepMessageChunkBytes=False)
        self.relay.control("POST", "log-bodies", {"keep": False})
        with open(audio, "r+b") as f:
            f.truncate(524_288_000)
        _, _, answer = self.channel.rpc("GET", f"/api/v1/recordings/{recording_id}/audio", timeout=240)
        self.assertEqual(answer["status"], 200)
        self.assertEqual((answer["attachment"]["byteCount"], answer["attachment"]["chunkCount"]), (524_288_000, 167))
        held = [m for m in self.queues()["messages"] if m["id"] == answer["attachment"]["id"].lower()]
        self.assertEqual([(m["size"], m["chunkCount"], len(m["chunksHeld"])) for m in held], [(524_288_000 + 16 * 167, 167, 167)])
        self.wait_until(lambda: self.attachment_files() == [], "the attachment file goes with the acknowledgement")


class RelayUploadTests(RelayPairedCase):
    seed = 1

    def test_a_recording_through_the_upload_queue_is_created_once(self):
        wav = wav_bytes(7_000_000)
        recording_id = str(uuid.uuid4()).upper()
        body, _ = multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
        chunks = split_chunks(body)
        self.assertEqual(len(chunks), 3)
        upload_id = self.channel.upload(chunks)
        self.wait_until(lambda: upload_id in self.queues()["acknowledged"], "the upload is acknowledged", timeout=60)

        recording = self.direct("GET", f"/api/v1/recordings/{recording_id}")
        self.assertEqual(recording.status, 200)
        audio = self.direct("GET", f"/api/v1/recordings/{recording_id}/audio")
        self.assertEqual(hashlib.sha256(audio.body).hexdigest(), hashlib.sha256(wav).hexdigest())
        self.assertEqual(self.queues()["uploads"], [])
        self.assertEqual(self.channel.listing("response"), [], "a plain upload has no answer")
        fetched = [t for t in self.log_targets(UPLOAD_FETCH) if f"/uploads/{upload_id}/" in t]
        self.assertEqual(sorted(fetched), sorted(set(fetched)), "every chunk fetched once")
        self.assertEqual(len(fetched), 3)
        self.assertEqual(self.upload_folders(), [])
        listed = [r["id"] for r in self.direct("GET", "/api/v1/recordings").json()]
        self.assertEqual(len(listed), 2)
        self.assertEqual(listed.count(recording_id), 1, "created once")

    def test_a_document_with_a_correlation_id_is_answered_once_and_again_from_the_journal(self):
        with open(os.path.join(self.data, "seeded-recordings.txt")) as f:
            recording_id = f.read().split()[0]
        path = f"/api/v1/recordings/{recording_id}/context-documents"
        body, content_type = multipart({}, {"document": ("agenda.txt", "text/plain", "Agenda: Budget 2026".encode())})
        correlation = str(uuid.uuid4()).upper()
        extra = {"method": "POST", "path": path, "headers": {"Content-Type": content_type}, "correlationID": correlation}
        self.relay.control("POST", "fault", {"route": UPLOAD_ACK, "status": 500, "body": '{"error":"busy"}', "times": 1})
        upload_id = self.channel.upload(split_chunks(body, 40), extra=extra)
        self.wait_until(lambda: upload_id in self.queues()["acknowledged"], "the upload is acknowledged after one refusal")

        answers = [e for _, e in self.channel.responses() if e["correlationID"].lower() == correlation.lower()]
        self.assertEqual(len(answers), 2, "answered on both passes")
        self.assertEqual(answers[0], answers[1], "the second answer comes from the journal")
        self.assertEqual(answers[0]["status"], 201)
        self.assertEqual(json.loads(base64.b64decode(answers[0]["body"]))["originalName"], "agenda.txt")
        self.assertEqual([d["originalName"] for d in self.direct("GET", path).json()], ["agenda.txt"])
        self.assertEqual(len(self.relay.log(UPLOAD_ACK)), 2)
        self.assertEqual(self.upload_folders(), [])

    def test_uploads_refused_for_what_they_are_are_dropped_after_their_third_pass(self):
        recording_id = str(uuid.uuid4()).upper()
        body, _ = multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav_bytes(40_044))})
        pieces = split_chunks(body, 20_000)
        unreadable = "Die verschlüsselten Pairing-Daten konnten nicht gelesen werden."
        incomplete = "Handshake-Server: Relay-Upload ist unvollständig oder beschädigt."
        cases = [
            ("no bytes", dict(chunks=[b""], size=0), unreadable, False),
            ("one byte over 500 MiB", dict(chunks=pieces, size=524_288_001), unreadable, False),
            ("chunks summing to more", dict(chunks=pieces, size=len(body) - 1), unreadable, True),
            ("chunks summing to less", dict(chunks=pieces, size=len(body) + 1), incomplete, True),
            ("a chunk sealed for another index", dict(chunks=pieces, sealed_index=lambda i: 1 - i if i < 2 else i), unreadable, True),
            ("an empty boundary", dict(chunks=[b"--\r\n" + body[body.index(b"\r\n") + 2:]]), "Handshake-Server: Multipart-Grenze des Relay-Uploads ist ungültig.", True),
        ]
        ids = {what: self.channel.upload(**options) for what, options, _, _ in cases}
        # The program says it dropped an upload once the relay has answered its acknowledgement,
        # so the relay knows of the acknowledgement a moment before the program's log does.
        dropped = [f"HTTPS relay upload {upload_id.upper()} dropped" for upload_id in ids.values()]
        self.wait_until(lambda: set(ids.values()) <= set(self.queues()["acknowledged"]) and all(line in self.harness.log() for line in dropped),
                        "every refused upload is dropped", timeout=90)
        log = self.harness.log()
        acknowledged = self.log_targets(UPLOAD_ACK)
        for what, _, text, fetches in cases:
            with self.subTest(what):
                first = [t for t in self.log_targets(UPLOAD_FETCH) if f"/uploads/{ids[what]}/chunks?index=0" in t]
                # Three passes: refused by size before any chunk is fetched, else from chunk 0 each time.
                self.assertEqual(len(first), 3 if fetches else 0)
                self.assertEqual(sum(f"/uploads/{ids[what]}/ack" in t for t in acknowledged), 1, "dropped once")
                self.assertIn(f"HTTPS relay upload {ids[what].upper()} dropped", log)
                self.assertIn("HTTPS relay audio upload deferred: " + text, log)
        self.assertEqual(self.direct("GET", f"/api/v1/recordings/{recording_id}").status, 404, "nothing was created")
        self.assertEqual(self.channel.listing("response"), [])
        self.assertEqual(self.upload_folders(), [])


class RelayOutageTests(RelayPairedCase):
    def test_the_relay_going_away_in_an_upload_and_coming_back_loses_nothing(self):
        wav = wav_bytes(7_000_000)
        recording_id = str(uuid.uuid4()).upper()
        body, _ = multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
        self.harness.wait_for_heartbeat(None)
        self.relay.faults(holdUploadChunkFetchAt=1)
        upload_id = self.channel.upload(split_chunks(body))
        self.wait_until(lambda: any(f"/uploads/{upload_id}/chunks?index=1" in t for t in self.log_targets(UPLOAD_FETCH)),
                        "the first chunk is fetched and the second asked for")

        # Gone without a word, while the computer waits for the second chunk.
        port = self.relay.port
        self.relay.kill()
        self.harness.wait_for_heartbeat("Handshake-Prüfung fehlgeschlagen: ")
        self.assertEqual(self.harness.state, "Verbunden mit Annas iPhone", "a failed heartbeat keeps the pairing")
        time.sleep(1.0)  # a few passes fail against the missing relay
        self.assertEqual(self.direct("GET", f"/api/v1/recordings/{recording_id}").status, 404)
        self.assertEqual(self.upload_folders(), [], "the cut-off upload leaves no folder")

        # Back on the same port with its state (no faults): the upload is fetched again from the
        # start and handled once, and the keep-alive is healthy again.
        self.relay = RelayDouble(self.relay_folder, port)
        self.assertEqual(self.relay.port, port)
        self.assertIsNone(self.harness.wait_for_heartbeat(None))
        self.wait_until(lambda: upload_id in self.queues()["acknowledged"], "the upload is acknowledged", timeout=60)
        self.assertIn("HTTPS relay audio upload deferred: ", self.harness.log())

        listed = [r["id"] for r in self.direct("GET", "/api/v1/recordings").json()]
        self.assertEqual(listed, [recording_id], "created exactly once")
        audio = self.direct("GET", f"/api/v1/recordings/{recording_id}/audio")
        self.assertEqual(hashlib.sha256(audio.body).hexdigest(), hashlib.sha256(wav).hexdigest())
        fetched = [t.rsplit("=", 1)[1] for t in self.log_targets(UPLOAD_FETCH) if f"/uploads/{upload_id}/" in t]
        self.assertEqual(fetched, ["0", "1", "2"], "after the return: every chunk once, from the start")
        self.assertEqual(sum(f"/uploads/{upload_id}/ack" in t for t in self.log_targets(UPLOAD_ACK)), 1)
        self.assertEqual(self.queues()["uploads"], [])
        self.assertEqual(self.upload_folders(), [])
        # The relayed requests work as before.
        _, _, answer = self.channel.rpc("GET", f"/api/v1/recordings/{recording_id}")
        self.assertEqual(answer["status"], 200)

    def test_audio_cut_off_by_the_relay_going_away_resumes_where_it_stopped_after_its_return(self):
        wav = wav_bytes(7_000_000)
        recording_id = str(uuid.uuid4()).upper()
        body, content_type = multipart({"id": recording_id, "startedAt": "2025-03-01T09:30:00Z"}, {"audio": ("take.wav", "audio/wav", wav)})
        self.assertIn(self.direct("POST", "/api/v1/recordings?process=false", body, headers={"Content-Type": content_type}).status,
                      (200, 201, 202))
        self.relay.faults(holdMessageChunkPutAt=2)
        envelope = Phone.envelope("GET", f"/api/v1/recordings/{recording_id}/audio")
        request_id = self.channel.send(envelope)
        self.wait_until(lambda: any(t.endswith("/chunks/2") for t in self.log_targets(PUT_CHUNK)), "the third chunk is on its way")
        attachment_id = next(json.loads(e["body"])["id"] for e in self.relay.log(MANIFEST) if json.loads(e["body"])["direction"] == "attachment")

        port = self.relay.port
        self.relay.kill()
        self.harness.wait_for_heartbeat("Handshake-Prüfung fehlgeschlagen: ")
        self.relay = RelayDouble(self.relay_folder, port)
        self.harness.wait_for_heartbeat(None)
        _, answer = self.channel.await_response(envelope["correlationID"], timeout=60)

        # The relay kept chunks 0 and 1 across its restart: only chunk 2 is put again, under the
        # same attachment, and the phone gets every byte.
        self.assertEqual(answer["attachment"]["id"].lower(), attachment_id)
        puts = [t.rsplit("/", 1)[1] for t in self.log_targets(PUT_CHUNK) if f"/messages/{attachment_id}/" in t]
        self.assertEqual(puts, ["2"])
        fetched = self.channel.attachment(answer["attachment"])
        self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(wav).hexdigest())
        self.wait_until(lambda: request_id in self.queues()["acknowledged"], "acknowledged")

    def test_a_relay_back_without_its_state_is_told_apart_from_one_away(self):
        # A restart: the pairing restored, no offer on screen any more.
        self.start()
        self.harness.wait_for_state("Verbunden mit Annas iPhone")
        port = self.relay.port
        self.relay.kill()
        self.harness.wait_for_heartbeat("Handshake-Prüfung fehlgeschlagen: ")
        self.assertEqual(self.harness.state, "Verbunden mit Annas iPhone")
        os.remove(os.path.join(self.relay_folder, "relay-double-state.json"))
        self.relay = RelayDouble(self.relay_folder, port)
        expired = "Die Handshake-Sitzung ist abgelaufen. Bitte ein neues Pairing per QR-Code durchführen."
        self.assertEqual(self.harness.wait_for_heartbeat(expired), expired)
        self.harness.wait_for_state(expired)
        # The pairing stays stored: the phone's token still opens the API.
        self.assertEqual(self.direct("GET", "/api/v1/recordings").status, 200)

    def test_in_the_local_mode_no_relay_request_is_made(self):
        settings = lambda mode: self.direct("PUT", "/api/v1/connection/settings", json.dumps({"transportMode": mode}).encode(),
                                            headers={"Content-Type": "application/json"})
        self.assertEqual(settings("local").status, 200)
        # A request put now wakes the held long poll; the pass after it leaves the relay alone.
        envelope = Phone.envelope("GET", "/api/v1/recordings")
        request_id = self.channel.send(envelope)
        time.sleep(1.0)
        self.relay.control("DELETE", "log")
        time.sleep(3.0)  # several heartbeat intervals and idle cycles
        self.assertEqual([e["route"] for e in self.relay.log()], [])
        self.assertIsNone(self.harness.heartbeat)
        self.assertEqual([m["id"] for m in self.queues()["messages"]], [request_id], "the request waits on the relay, unrun")

        # Back in the relay's mode it is answered: nothing was lost.
        self.assertEqual(settings("relay").status, 200)
        _, answer = self.channel.await_response(envelope["correlationID"])
        self.assertEqual(answer["status"], 200)
        self.wait_until(lambda: request_id in self.queues()["acknowledged"], "acknowledged")


if __name__ == "__main__":
    unittest.main()
