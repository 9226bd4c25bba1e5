#!/usr/bin/env python3
"""The order the program names its libraries in: the loader looks each symbol up through them in
that order, so the libraries most of the start's lookups end in come first (Qt's core, libcrypto,
the C++ and C libraries; libm before libc, which exports some of libm's functions as well). The
compiler driver moves or drops some of the libraries a link line names early (a plain `-lm` is
one), so the test reads what the link made of it: the libraries first in that order, none named
twice, every one found by the loader.

Usage: library_order_test.py PROGRAM
"""

import re
import subprocess
import sys

FIRST = ["libQt6Core.so.6", "libcrypto.so.3", "libstdc++.so.6", "libm.so.6", "libc.so.6",
         "libQt6Gui.so.6", "libsqlite3.so.0", "libQt6Widgets.so.6", "libQt6DBus.so.6", "libQt6Network.so.6"]


def needed(program):
    out = subprocess.run(["readelf", "-d", "-W", program], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    names = needed(sys.argv[1])
    if names[:len(FIRST)] != FIRST:
        print("FAILED: the program names its libraries in this order: " + " ".join(names))
        return 1
    if len(set(names)) != len(names):
        print("FAILED: a library is named twice: " + " ".join(names))
        return 1
    missing = [line for line in subprocess.run(["ldd", sys.argv[1]], check=True, capture_output=True, text=True).stdout.splitlines()
               if "not found" in line]
    if missing:
        print("FAILED: libraries the loader cannot find: " + "; ".join(missing))
        return 1
    print("ok: " + " ".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
