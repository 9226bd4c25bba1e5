"""Runs api-harness in the phone's mode (--direct-port, or the relay's --relay-ca and --relay-offer)
and the relay double (relay-double) for the phone tests and benchmarks."""

import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from phone_client import free_port, http_request, https_request


class Harness:
    """One run of the program on a data folder; a new run on the same folder is a restart."""

    def __init__(self, data, local_offer=False, token=None, extra=(), relay_ca=None, relay_offer=False, direct=True):
        self.binary = os.environ["QBC_API_HARNESS"]
        self.data = data
        self.local_offer = local_offer
        self.token = token
        self.extra = list(extra)
        self.relay_ca = relay_ca
        self.relay_offer = relay_offer
        self.direct = direct
        self.process = None
        self.direct_port = free_port() if direct else 0
        self.state = None
        self.heartbeat = None  # the keep-alive's last error text; None while healthy
        self.heartbeats = []
        self.port = 0
        self.constants = None
        self.link = None
        self.stderr_path = os.path.join(os.path.dirname(data), os.path.basename(data) + "-stderr.log")

    def start(self, timeout=60):
        args = [self.binary, "--data", self.data, "--port", "0"]
        if self.direct:
            args += ["--direct-port", str(self.direct_port)]
        if self.local_offer:
            args.append("--local-offer")
        if self.relay_ca:
            args += ["--relay-ca", self.relay_ca]
        if self.relay_offer:
            args.append("--relay-offer")
        if self.token:
            args += ["--token", self.token]
        args += self.extra
        root = os.path.dirname(self.data)
        env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            env[name] = os.path.join(root, "xdg", name.lower())
            os.makedirs(env[name], mode=0o700, exist_ok=True)
        env["QT_QPA_PLATFORM"] = "offscreen"
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(self.process.stdout, self.lines), daemon=True).start()
        deadline = time.monotonic() + timeout
        try:
            self._await_ready(deadline)
        except BaseException:
            self.process.kill()
            self.process.wait()
            self.process = None
            self.stderr.close()
            raise
        return self

    @staticmethod
    def _pump(out, lines):
        with out:
            for line in out:
                lines.put(line.decode().rstrip("\n"))
        lines.put(None)

    def _await_ready(self, deadline):
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("the harness did not report ready in time")
            if line is None:
                raise AssertionError(f"the harness ended early: {self.log()}")
            if line.startswith("pairing-constants "):
                self.constants = json.loads(line[len("pairing-constants "):])
            elif line.startswith("pairing-link "):
                self.link = line[len("pairing-link "):]
            elif line.startswith("ready "):
                self.port = int(line.split()[1])
                return
            else:
                raise AssertionError(f"unexpected harness line: {line!r}")

    def wait_for_state(self, text, timeout=30):
        """Reads the "pairing-state" lines until one says `text`."""
        deadline = time.monotonic() + timeout
        while self.state != text:
            self._next_line(deadline, f"the pairing state stayed {self.state!r}, not {text!r}")
        return self.state

    def wait_for_heartbeat(self, error, timeout=30):
        """Reads the lines until the keep-alive reports an error starting with `error`, or (None)
        that it is healthy again; the error text, or None."""
        deadline = time.monotonic() + timeout
        while not (self.heartbeat is None if error is None else (self.heartbeat or "").startswith(error)):
            self._next_line(deadline, f"the keep-alive stayed at {self.heartbeat!r}, not {error!r}")
        return self.heartbeat

    def _next_line(self, deadline, failure):
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            raise AssertionError(failure)
        if line is None:
            raise AssertionError(f"the harness ended: {self.log()}")
        if line.startswith("pairing-state "):
            self.state = line[len("pairing-state "):]
        elif line.startswith("pairing-heartbeat-error "):
            self.heartbeat = line[len("pairing-heartbeat-error "):]
            self.heartbeats.append(self.heartbeat)
        elif line == "pairing-heartbeat-ok":
            self.heartbeat = None
            self.heartbeats.append(None)

    def stop(self, timeout=10):
        """SIGTERM; the exit status (it must end within `timeout` seconds)."""
        if not self.process:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the harness did not end within 10 s of SIGTERM")
        finally:
            self.stderr.close()
        self.process = None
        return status

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def show_log(self, title):
        """The program's log (of every run on this data folder) on standard error, where the output
        of a failed test shows it."""
        if os.path.exists(self.stderr_path):
            sys.stderr.write(f"--- the harness's log in {title}:\n{self.log()}")

    def loopback(self, method, path, body=b"", token=None, headers=None):
        headers = dict(headers or {})
        if token:
            headers["Authorization"] = "Bearer " + token
        return http_request(self.port, method, path, body, headers)

    def rss_kib(self, field="VmRSS"):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0


# The ports of killed relay doubles, held for their restart.
_held_ports = {}


class RelayDouble:
    """The relay-double program on 127.0.0.1 with its certificate and state in `folder`; faults,
    accounts, the queues and the request log through its control routes. Killed and started again
    on the same folder and port, it comes back with its state."""

    def __init__(self, folder, port=0):
        self.folder = folder
        self.certificate = os.path.join(folder, "relay-double.pem")
        os.makedirs(folder, exist_ok=True)
        self.stderr_path = os.path.join(folder, "relay-double-stderr.log")
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen([os.environ["QBC_RELAY_DOUBLE"], "--folder", folder, "--port", str(port)],
                                            stdout=subprocess.PIPE, stderr=stderr)
        line = self.process.stdout.readline().decode()
        if not line.startswith("ready "):
            self.process.kill()
            self.process.wait()
            with open(self.stderr_path, "rb") as f:
                raise AssertionError(f"the relay double did not start: {line!r} {f.read()!r}")
        self.port = int(line.split()[1])
        self.url = f"https://127.0.0.1:{self.port}"
        held = _held_ports.pop(self.port, None)
        if held:
            held.close()

    def kill(self):
        """Gone at once, as a relay that crashes: SIGKILL by pid. Its port is held until a relay
        double is started on it again: bound, not listening, so connections are refused while no
        other socket of the machine asking for any free port is given it."""
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(10)
        self.process.stdout.close()
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            held.bind(("127.0.0.1", self.port))
        except OSError:
            held.close()  # taken already; the restart will say so
            return
        _held_ports[self.port] = held

    def queues(self, session_id):
        return self.control("GET", "queues/" + session_id)

    def faults(self, **values):
        return self.control("POST", "queues/faults", values)

    def control(self, method, path, value=None):
        body = json.dumps(value).encode() if value is not None else b""
        reply = https_request(self.url + "/_double/" + path, method, body, {"Content-Type": "application/json"}, self.certificate)
        assert reply.status == 200, reply
        return reply.json()

    def log(self, route=None):
        entries = self.control("GET", "log")
        return [e for e in entries if route is None or e["route"] == route]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        if not self.process.stdout.closed:
            self.process.stdout.close()


def temporary_root():
    return tempfile.TemporaryDirectory(prefix="quillbergcast-phone-")
