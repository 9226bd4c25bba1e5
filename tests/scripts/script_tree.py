"""Runs one of the project's check scripts over a small source tree the test writes."""

import os
import subprocess
import sys
import tempfile


def run_over(script, tree):
    """Writes `tree` (path -> text) into a fresh folder and runs `script --root` on it: its exit
    status and what it wrote to standard error."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, script, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stderr
