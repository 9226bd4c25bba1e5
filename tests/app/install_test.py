#!/usr/bin/env python3
"""The installation: `cmake --install BUILD --prefix DIR` into a temporary prefix (with a space in
its name) puts the program, its desktop entry, its icon and its AppStream metadata there; the
entry and the metadata pass their validators, the entry's program found on a PATH that holds the
prefix's bin folder is the installed program, and that program, started from the prefix, serves
the API and ends on SIGTERM.

Usage: install_test.py BUILD_DIR
"""

import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def exec_program(entry):
    """The program of the entry's Exec key, unquoted by the quoting rules of freedesktop desktop entries."""
    for line in entry.splitlines():
        if line.startswith("Exec="):
            value = line[len("Exec="):]
            # The key's string escapes first, then the quoting of the arguments.
            value = value.replace("\\\\", "\\")
            return shlex.split(value.replace("%%", "%"))[0]
    fail("the desktop entry has no Exec key")


def free_port():
    # Held in TIME_WAIT by a connection whose accepted side closed first: until the program binds
    # it by number, the kernel hands it to no other socket asking for any free port.
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)):
            accepted, _ = listener.accept()
            accepted.close()
    return port


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="qbc-install-") as root:
        prefix = os.path.join(root, "the prefix")
        run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        if run.returncode != 0:
            fail("cmake --install: " + run.stdout + run.stderr)
        program = os.path.join(prefix, "bin", "quillbergcast")
        entry_file = os.path.join(prefix, "share", "applications", "org.quillbergcast.app.desktop")
        icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "org.quillbergcast.app.svg")
        metainfo = os.path.join(prefix, "share", "metainfo", "org.quillbergcast.app.metainfo.xml")
        for path in (program, entry_file, icon, metainfo):
            if not os.path.isfile(path):
                fail("not installed: " + path)
        if not os.access(program, os.X_OK):
            fail("the program is not executable")

        for command in (["desktop-file-validate", entry_file], ["appstreamcli", "validate", "--no-net", metainfo]):
            check = subprocess.run(command, capture_output=True, text=True)
            if check.returncode != 0:
                fail(" ".join(command) + ":\n" + check.stdout + check.stderr)
        with open(entry_file, encoding="utf-8") as f:
            entry = f.read()
        found = shutil.which(exec_program(entry), path=os.pathsep.join([os.path.join(prefix, "bin"), "/usr/bin", "/bin"]))
        if found != program:
            fail("the entry starts %r (found as %r), not the installed program %r" % (exec_program(entry), found, program))

        # The installed program needs nothing of the build folder. Every place it uses is the
        # test's own: with the machine's runtime folder it would meet a program already running
        # there (another test's, or the person's own) and hand over to it instead of starting.
        home = os.path.join(root, "home")
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_RUNTIME_DIR": runtime, "HOME": home, "QT_QPA_PLATFORM": "offscreen",
            "QBC_API_PORT": str(free_port()),
        })
        child = subprocess.Popen([program], env=env, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = b""
        try:
            deadline = time.monotonic() + 60
            os.set_blocking(child.stdout.fileno(), False)
            while b"is running" not in output:
                if child.poll() is not None or time.monotonic() > deadline:
                    fail("the installed program did not start:\n" + output.decode(errors="replace"))
                chunk = child.stdout.read()
                if chunk:
                    output += chunk
                else:
                    time.sleep(0.05)
            with urllib.request.urlopen("http://127.0.0.1:%s/api/v1/health" % env["QBC_API_PORT"], timeout=20) as answer:
                if answer.status != 200:
                    fail("health answered %d" % answer.status)
        finally:
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
            status = child.wait(timeout=30)
        if status != 0:
            fail("the installed program ended with %d" % status)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
