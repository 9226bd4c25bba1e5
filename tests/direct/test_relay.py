"""The phone paired through the relay, against the real program and the relay double, each in a
process of its own: the relay account signed in through the API, the relay offer and its QR code,
the phone's claim at the service, the bootstrap's token at the API, and the pairing across a
restart; then the phone's requests, audio and uploads through the relay's queues, the relay going
away and coming back, and the local mode, which leaves the relay alone."""

import base64
import hashlib
import json
import os
import subprocess
import time
import unittest
import uuid

from harness import Harness, RelayDouble, temporary_root
from phone_client import CHUNK_BYTES, Phone, RelayChannel, multipart, parse_link, split_chunks, wav_bytes

TOKEN = "relay-test-token-0123456789-abcdefghijklmnop"


class RelayPairingTests(unittest.TestCase):
    def setUp(self):
        self.root = temporary_root()
        self.data = os.path.join(self.root.name, "data")
        self.relay = RelayDouble(os.path.join(self.root.name, "relay"))
        self.harness = None

    def tearDown(self):
        try:
            if self.harness and self.harness.process:
                self.assertEqual(self.harness.stop(), 0)
        finally:
            self.relay.stop()
            self.root.cleanup()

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
        scanned = subprocess.run(["zbarimg", "--raw", "-q", os.path.join(self.data, "pairing-qr.png")], capture_output=True,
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
        beats = self.relay.log("POST /api/v1/pairing/sessions/{id}/heartbeat")
        self.assertTrue(beats, "the restored relay pairing sends its heartbeat")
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
        try:
            if self.harness and self.harness.process:
                self.assertEqual(self.harness.stop(), 0)
        finally:
            self.relay.stop()
            self.root.cleanup()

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
        self.assertEqual(len(direct.json()["recordings"]) if isinstance(direct.json(), dict) else len(direct.json()), 3)

        request_id, answer_id, answer = self.channel.rpc("GET", "/api/v1/recordings", {"Accept": "application/json"})
        self.assertNotEqual(answer_id, request_id, "the answer travels under a new message id")
        self.assertEqual(answer_id, answer_id.lower())
        self.assertEqual((answer["status"], answer["method"], answer["path"]), (200, "GET", "/api/v1/recordings"))
        self.assertEqual(base64.b64decode(answer["body"]), direct.body)
        self.assertNotIn("Content-Length", answer["headers"])
        queues = self.queues()
        self.assertIn(request_id, queues["acknowledged"], "the request is acknowledged")
        self.assertEqual([m for m in queues["messages"] if m["direction"] == "request"], [])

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
                self.assertIn(request_id, self.queues()["acknowledged"])

        # What the local server refuses reaches the phone as it is.
        missing = str(uuid.uuid4()).upper()
        direct = self.direct("GET", f"/api/v1/recordings/{missing}")
        _, _, answer = self.channel.rpc("GET", f"/api/v1/recordings/{missing}")
        self.assertEqual((answer["status"], base64.b64decode(answer["body"])), (direct.status, direct.body))
        self.assertEqual(direct.status, 404)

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


if __name__ == "__main__":
    unittest.main()
