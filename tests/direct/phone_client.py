"""The companion phone's side of the direct channel and the relay, for tests and benchmarks.

Written from the protocol as the phone sees it: the pairing link in the QR code, the local
pairing claim, the claim of a relay offer at the relay service, sealed requests (revocation and
request-response calls), chunked uploads and attachment downloads. The fixed words of the protocol (HKDF labels, salts, the RPC tag and the
two direction words) are given by the Mac's "pairing-constants" line, so the phone and the Mac
are checked against each other rather than against a copy.

Sealed data: ChaCha20-Poly1305, combined form (12-byte nonce, ciphertext, 16-byte tag), carried
as base64url text without padding on the direct channel and as raw bytes in the relay's chunks.

Through the relay (RelayChannel): a request is an envelope sealed under a message id of the phone's
own and put on the relay's queue in the direction "request"; its answer comes back under a new
message id in the direction "response", an audio answer's file as an "attachment" message whose
chunks are sealed one by one; large bodies go on the upload queue as sealed chunks.
"""

import base64
import binascii
import hashlib
import http.client
import json
import os
import socket
import ssl
import time
import urllib.parse
import uuid

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CHUNK_BYTES = 3 * 1024 * 1024
LINK_PREFIX = "quillbergcast://pair?payload="


_TO_URL = bytes.maketrans(b"+/", b"-_")
_FROM_URL = bytes.maketrans(b"-_", b"+/")


def b64url_bytes(data: bytes) -> bytes:
    return binascii.b2a_base64(data, newline=False).translate(_TO_URL).rstrip(b"=")


def b64url(data: bytes) -> str:
    return b64url_bytes(data).decode("ascii")


def from_b64url(text) -> bytes:
    """Strict: any character outside the alphabet fails (binascii's strict mode)."""
    raw = text.encode("ascii") if isinstance(text, str) else text
    return binascii.a2b_base64(raw.translate(_FROM_URL) + b"=" * (-len(raw) % 4), strict_mode=True)


def parse_link(link: str) -> dict:
    """The QR payload of a pairing link."""
    assert link.startswith(LINK_PREFIX), link
    parsed = urllib.parse.urlsplit(link)
    assert parsed.scheme == "quillbergcast" and parsed.netloc == "pair", link
    payload = urllib.parse.parse_qs(parsed.query)["payload"][0]
    return json.loads(from_b64url(payload))


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = {k.lower(): v for k, v in headers}
        self.body = body

    def json(self):
        return json.loads(self.body) if self.body else None

    def __repr__(self):
        return f"Reply({self.status}, {self.body[:200]!r})"


def http_request(port, method, path, body=b"", headers=None, timeout=60):
    """One HTTP/1.1 request to 127.0.0.1 on its own connection."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return Reply(response.status, response.getheaders(), response.read())
    finally:
        connection.close()


def https_request(url, method, body=b"", headers=None, cafile=None, timeout=60):
    """One HTTPS request to `url` (certificates checked, `cafile` trusted besides the system's)."""
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=cafile)
    connection = http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=timeout, context=context)
    try:
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return Reply(response.status, response.getheaders(), response.read())
    finally:
        connection.close()


def post_json(port, path, value, timeout=60):
    body = value if isinstance(value, bytes) else json.dumps(value).encode()
    return http_request(port, "POST", path, body, {"Content-Type": "application/json"}, timeout)


class Crypto:
    """The key derivations and sealing of the protocol, with the Mac's fixed words."""

    def __init__(self, constants: dict):
        self.bootstrap_label = constants["bootstrapLabel"].encode()
        self.relay_label = constants["relayLabel"].encode()
        self.bootstrap_salt = constants["bootstrapSalt"].encode()
        self.claim_salt = constants["claimSalt"].encode()
        self.rpc_tag = constants["rpcTag"]
        self.request_word = constants["requestWord"]
        self.response_word = constants["responseWord"]

    @staticmethod
    def seal(key: bytes, plaintext: bytes, aad=None) -> bytes:
        nonce = os.urandom(12)
        return nonce + ChaCha20Poly1305(key).encrypt(nonce, plaintext, aad)

    @staticmethod
    def open(key: bytes, box: bytes, aad=None) -> bytes:
        return ChaCha20Poly1305(key).decrypt(box[:12], box[12:], aad)

    def bootstrap_key(self, secret: str, salt: bytes) -> bytes:
        material = from_b64url(secret)
        assert len(material) == 32
        return HKDF(hashes.SHA256(), 32, salt, self.bootstrap_label).derive(material)

    def relay_key(self, pairing_secret: str, session_id: str, identifier: str) -> bytes:
        salt = f"{session_id}:{identifier.lower()}".encode()
        return HKDF(hashes.SHA256(), 32, salt, self.relay_label).derive(from_b64url(pairing_secret))

    def rpc_data(self, session_id, direction, message_id):
        return f"{session_id}:{self.rpc_tag}:{direction}:{message_id.lower()}".encode()

    @staticmethod
    def chunk_data(session_id, identifier, index):
        return f"{session_id}:{identifier.lower()}:{index}".encode()


class Phone:
    """A phone that pairs with the Mac at its local-network listener and then talks sealed."""

    def __init__(self, constants: dict, direct_port: int, loopback_port: int = 0):
        self.crypto = Crypto(constants)
        self.direct_port = direct_port
        self.loopback_port = loopback_port
        self.session_id = None
        self.secret = None
        self.access_token = None
        self.server_name = None

    # ---- Pairing -------------------------------------------------------------------------------

    def claim_packet(self, payload: dict, device_name: str, inner_offer_id=None, salt=None) -> dict:
        claim = {"offerID": inner_offer_id or payload["offerID"], "deviceName": device_name}
        key = self.crypto.bootstrap_key(payload["secret"], salt or self.crypto.claim_salt)
        box = self.crypto.seal(key, json.dumps(claim).encode())
        return {"offerID": payload["offerID"], "ciphertext": b64url(box)}

    def claim(self, payload: dict, device_name: str = "Testphone") -> Reply:
        """Claims the offer; on success the phone is paired and knows the bearer token."""
        reply = post_json(self.direct_port, "/api/v1/direct/pair/claim", self.claim_packet(payload, device_name))
        if reply.status == 200:
            answer = reply.json()
            bootstrap = self.open_bootstrap(payload["secret"], answer["encryptedBootstrap"])
            self.session_id = answer["sessionID"]
            self.server_name = answer["serverName"]
            self.secret = payload["secret"]
            self.access_token = bootstrap["accessToken"]
            self.bootstrap = bootstrap
        return reply

    def claim_relay(self, payload: dict, device_name: str = "Testphone", cafile=None) -> Reply:
        """Claims a relay offer at the service named in the payload, authorised with the hash of the
        offer's secret, and opens the offer's sealed bootstrap; the phone is then paired."""
        base = payload["rendezvousURL"].rstrip("/")
        url = f"{base}/api/v1/pairing/offers/{urllib.parse.quote(payload['offerID'], safe='')}/claim"
        secret_hash = hashlib.sha256(payload["secret"].encode()).hexdigest()
        reply = https_request(url, "POST", json.dumps({"deviceName": device_name}).encode(),
                              {"Authorization": "Bearer " + secret_hash, "Content-Type": "application/json"}, cafile)
        if reply.status == 200:
            answer = reply.json()
            bootstrap = self.open_bootstrap(payload["secret"], answer["bootstrap"])
            self.session_id = answer["sessionID"]
            self.session_token = answer["sessionToken"]
            self.relay_token = answer["relayToken"]
            self.server_name = bootstrap["serverName"]
            self.secret = payload["secret"]
            self.access_token = bootstrap["accessToken"]
            self.bootstrap = bootstrap
        return reply

    def open_bootstrap(self, secret: str, text: str) -> dict:
        key = self.crypto.bootstrap_key(secret, self.crypto.bootstrap_salt)
        return json.loads(self.crypto.open(key, from_b64url(text)))

    # ---- Sealed requests -----------------------------------------------------------------------

    def request_packet(self, plaintext: bytes, message_id=None, session_id=None, sealed_id=None, direction=None) -> dict:
        """A request packet; `sealed_id` and `direction` let a test seal for something else."""
        message_id = message_id or str(uuid.uuid4())
        sealed_id = sealed_id or message_id
        key = self.crypto.relay_key(self.secret, self.session_id, sealed_id)
        aad = f"{self.session_id}:{self.crypto.rpc_tag}:{direction or self.crypto.request_word}:{sealed_id}".encode()
        box = self.crypto.seal(key, plaintext, aad)
        return {"sessionID": session_id if session_id is not None else self.session_id, "messageID": message_id,
                "ciphertext": b64url(box)}

    def open_response(self, packet: dict) -> dict:
        message_id = packet["messageID"]
        assert message_id == message_id.lower(), message_id
        key = self.crypto.relay_key(self.secret, self.session_id, message_id)
        data = self.crypto.rpc_data(self.session_id, self.crypto.response_word, message_id)
        return json.loads(self.crypto.open(key, from_b64url(packet["ciphertext"]), data))

    def revoke(self, payload=None, **packet_options) -> Reply:
        body = json.dumps({"revoke": True} if payload is None else payload).encode()
        return post_json(self.direct_port, "/api/v1/direct/pair/revoke", self.request_packet(body, **packet_options))

    @staticmethod
    def envelope(method, path, headers=None, body=b""):
        return {"correlationID": str(uuid.uuid4()).upper(), "method": method, "path": path, "headers": headers or {},
                "body": base64.b64encode(body).decode("ascii")}

    def rpc_packet(self, method, path, headers=None, body=b"", **packet_options) -> dict:
        return self.request_packet(json.dumps(self.envelope(method, path, headers, body)).encode(), **packet_options)

    def send(self, route, packet, timeout=120) -> Reply:
        return post_json(self.direct_port, route, packet, timeout)

    def rpc(self, method, path, headers=None, body=b"", **packet_options):
        """(outer reply, opened answer envelope or None)."""
        reply = self.send("/api/v1/direct/rpc", self.rpc_packet(method, path, headers, body, **packet_options))
        answer = self.open_response(reply.json()) if reply.status in (200, 502) and reply.body.startswith(b'{"') and \
            "ciphertext" in reply.json() else None
        return reply, answer

    # ---- Uploads -------------------------------------------------------------------------------

    def upload_start(self, manifest: dict, **packet_options) -> Reply:
        return self.send("/api/v1/direct/upload/start", self.request_packet(json.dumps(manifest).encode(), **packet_options))

    def chunk_packet(self, upload_id, index, data, sealed_index=None, session_id=None) -> dict:
        sealed_index = index if sealed_index is None else sealed_index
        key = self.crypto.relay_key(self.secret, self.session_id, upload_id)
        box = self.crypto.seal(key, data, self.crypto.chunk_data(self.session_id, upload_id, sealed_index))
        return {"sessionID": session_id or self.session_id, "uploadID": upload_id, "index": index, "ciphertext": b64url(box)}

    def upload_chunk(self, upload_id, index, data, **options) -> Reply:
        return self.send("/api/v1/direct/upload/chunk", self.chunk_packet(upload_id, index, data, **options))

    def chunk_body(self, upload_id, index, data) -> bytes:
        """The same packet as JSON text, written directly (the base64url text needs no escaping)."""
        key = self.crypto.relay_key(self.secret, self.session_id, upload_id)
        box = self.crypto.seal(key, data, self.crypto.chunk_data(self.session_id, upload_id, index))
        return (f'{{"sessionID":"{self.session_id}","uploadID":"{upload_id}","index":{index},"ciphertext":"').encode() + \
            b64url_bytes(box) + b'"}'

    def fast_upload_chunk(self, upload_id, index, data) -> Reply:
        return post_json(self.direct_port, "/api/v1/direct/upload/chunk", self.chunk_body(upload_id, index, data))

    @staticmethod
    def manifest(method, path, headers, byte_count, chunk_count=None, upload_id=None):
        return {"uploadID": upload_id or str(uuid.uuid4()), "correlationID": str(uuid.uuid4()), "method": method, "path": path,
                "headers": headers, "byteCount": byte_count,
                "chunkCount": chunk_count if chunk_count is not None else (byte_count - 1) // CHUNK_BYTES + 1}

    def upload(self, method, path, headers, body: bytes):
        """Start and every chunk; the opened answer envelope of the last chunk."""
        manifest = self.manifest(method, path, headers, len(body))
        started = self.upload_start(manifest)
        assert started.status == 200, started
        reply = None
        for index in range(manifest["chunkCount"]):
            reply = self.fast_upload_chunk(manifest["uploadID"], index, body[index * CHUNK_BYTES:(index + 1) * CHUNK_BYTES])
            assert reply.status == 200, reply
        return self.open_response(reply.json())

    # ---- Attachments ---------------------------------------------------------------------------

    def attachment_chunk(self, attachment_id, index, session_id=None) -> Reply:
        return post_json(self.direct_port, "/api/v1/direct/attachment/chunk",
                         {"sessionID": session_id or self.session_id, "attachmentID": attachment_id, "index": index})

    def open_attachment_chunk(self, reply: Reply) -> bytes:
        answer = reply.json()
        key = self.crypto.relay_key(self.secret, self.session_id, answer["attachmentID"])
        return self.crypto.open(key, from_b64url(answer["ciphertext"]),
                                self.crypto.chunk_data(self.session_id, answer["attachmentID"], answer["index"]))

    def fetch_attachment(self, attachment: dict, order=None) -> bytes:
        chunks = {}
        for index in order or range(attachment["chunkCount"]):
            reply = self.attachment_chunk(attachment["id"], index)
            assert reply.status == 200, reply
            chunks[index] = self.open_attachment_chunk(reply)
        return b"".join(chunks[i] for i in range(attachment["chunkCount"]))


class RelayChannel:
    """The phone's side of the relay queues of its session, authorised with the relay token."""

    def __init__(self, phone: "Phone", base_url: str, cafile=None):
        self.phone = phone
        self.base = base_url.rstrip("/")
        self.cafile = cafile

    def call(self, method, route, body=b"", content_type="application/json", timeout=60) -> Reply:
        url = f"{self.base}/api/v1/relay/sessions/{self.phone.session_id}{route}"
        headers = {"Authorization": "Bearer " + self.phone.relay_token, "Content-Type": content_type}
        return https_request(url, method, body, headers, self.cafile, timeout)

    def _ok(self, reply: Reply) -> Reply:
        assert 200 <= reply.status < 300, reply
        return reply

    def put_message(self, message_id, direction, sealed: bytes):
        """Announces the message and puts its chunks of 3 MiB."""
        chunks = [sealed[i:i + CHUNK_BYTES] for i in range(0, len(sealed), CHUNK_BYTES)] or [b""]
        manifest = {"id": message_id, "direction": direction, "size": len(sealed), "chunkCount": len(chunks)}
        self._ok(self.call("POST", "/messages", json.dumps(manifest).encode()))
        for index, chunk in enumerate(chunks):
            self._ok(self.call("PUT", f"/messages/{message_id}/chunks/{index}", chunk, "application/octet-stream"))

    def seal_request(self, plaintext: bytes, message_id: str) -> bytes:
        crypto = self.phone.crypto
        key = crypto.relay_key(self.phone.secret, self.phone.session_id, message_id)
        return crypto.seal(key, plaintext, crypto.rpc_data(self.phone.session_id, crypto.request_word, message_id))

    def send(self, envelope: dict, message_id=None) -> str:
        """Puts one sealed request; its relay message id."""
        message_id = (message_id or str(uuid.uuid4())).lower()
        self.put_message(message_id, "request", self.seal_request(json.dumps(envelope).encode(), message_id))
        return message_id

    def open_message(self, message: dict, direction) -> bytes:
        sealed = b"".join(self.chunk(message["id"], i) for i in range(message["chunkCount"]))
        assert len(sealed) == message["size"], (len(sealed), message)
        crypto = self.phone.crypto
        key = crypto.relay_key(self.phone.secret, self.phone.session_id, message["id"])
        return crypto.open(key, sealed, crypto.rpc_data(self.phone.session_id, direction, message["id"]))

    def chunk(self, message_id, index) -> bytes:
        return self._ok(self.call("GET", f"/messages/{message_id}/chunks?index={index}")).body

    def listing(self, direction, wait=0) -> list:
        return self._ok(self.call("GET", f"/messages?direction={direction}&wait={wait}", timeout=wait + 30)).json()["messages"]

    def responses(self, wait=0) -> list:
        """(message id, opened answer envelope) of every answer on the relay."""
        return [(m["id"], json.loads(self.open_message(m, self.phone.crypto.response_word))) for m in self.listing("response", wait)]

    def await_response(self, correlation_id, timeout=30, acknowledge=True):
        """The answer of `correlation_id`: (its message id, the envelope), read through held listings."""
        deadline = time.monotonic() + timeout
        while True:
            for message_id, envelope in self.responses():
                if envelope["correlationID"].lower() == correlation_id.lower():
                    if acknowledge:
                        self.ack(message_id)
                    return message_id, envelope
            left = deadline - time.monotonic()
            assert left > 0, f"no answer for {correlation_id} within {timeout} s"
            self.listing("response", wait=max(1, min(25, int(left))))

    def ack(self, message_id):
        self._ok(self.call("POST", f"/messages/{message_id}/ack", b"{}"))

    def rpc(self, method, path, headers=None, body=b"", timeout=30):
        """(request message id, answer message id, answer envelope)."""
        envelope = Phone.envelope(method, path, headers, body)
        request_id = self.send(envelope)
        answer_id, answer = self.await_response(envelope["correlationID"], timeout)
        return request_id, answer_id, answer

    def attachment(self, descriptor: dict) -> bytes:
        """The audio of an answer's attachment, each chunk opened under its index."""
        crypto = self.phone.crypto
        attachment_id = descriptor["id"].lower()
        key = crypto.relay_key(self.phone.secret, self.phone.session_id, attachment_id)
        return b"".join(crypto.open(key, self.chunk(attachment_id, i), crypto.chunk_data(self.phone.session_id, attachment_id, i))
                        for i in range(descriptor["chunkCount"]))

    def upload(self, chunks, size=None, extra=None, upload_id=None, sealed_index=None) -> str:
        """Places an upload for the computer: `chunks` (plain bytes) sealed one by one under the
        upload id; `size` defaults to their sum; `extra` adds method, path, headers, correlationID."""
        upload_id = (upload_id or str(uuid.uuid4())).lower()
        crypto = self.phone.crypto
        key = crypto.relay_key(self.phone.secret, self.phone.session_id, upload_id)
        manifest = {"id": upload_id, "size": sum(len(c) for c in chunks) if size is None else size, "chunkCount": len(chunks)}
        manifest.update(extra or {})
        self._ok(self.call("POST", "/uploads", json.dumps(manifest).encode()))
        for index, chunk in enumerate(chunks):
            aad = crypto.chunk_data(self.phone.session_id, upload_id, index if sealed_index is None else sealed_index(index))
            self._ok(self.call("PUT", f"/uploads/{upload_id}/chunks/{index}", crypto.seal(key, chunk, aad), "application/octet-stream"))
        return upload_id


def split_chunks(body: bytes, size=CHUNK_BYTES) -> list:
    return [body[i:i + size] for i in range(0, len(body), size)]


def multipart(fields: dict, files: dict):
    """(body, content type) of a multipart form; files map a name to (file name, type, bytes)."""
    boundary = "phone-" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'.encode() + value.encode() + b"\r\n")
    for name, (filename, content_type, data) in files.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                     f"Content-Type: {content_type}\r\n\r\n".encode() + data + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def wav_bytes(total: int) -> bytes:
    """A mono 16-bit WAV file of exactly `total` bytes (silence with a little noise)."""
    data_bytes = total - 44
    assert data_bytes > 0 and data_bytes % 2 == 0
    header = b"RIFF" + (36 + data_bytes).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (16000).to_bytes(4, "little") + \
        (32000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" + \
        data_bytes.to_bytes(4, "little")
    return header + os.urandom(data_bytes)


def free_port() -> int:
    """A loopback port for a program started next, kept from everyone else in the meantime.

    A port that is merely bound and closed again can be handed to any other socket on the machine
    before the program binds it: to a test server beside this one asking for any free port, or to
    an outgoing connection. Here the accepted side of one connection closes first, so the port
    stays in TIME_WAIT for a minute. The kernel hands such a port to nobody who asks for any port,
    while a server that binds it by number with SO_REUSEADDR, as every Qt server does, gets it."""
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)) as client:
            accepted, _ = listener.accept()
            accepted.close()
    return port
