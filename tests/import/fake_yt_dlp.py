#!/usr/bin/env python3
"""A stand-in for yt-dlp in the import tests. It speaks the part of yt-dlp's interface the
program uses: --version, --help, and a download with the program's argument list.

What a download does depends on the video id of the link (the part before the first "-"):
  ok        writes <id>.m4a (a two-second tone, made with the ffmpeg of --ffmpeg-location) and
            <id>.info.json, with progress lines on stderr, one of them split across two writes
  gate      like ok, but first waits until the file $FAKE_YTDLP_GATE exists
  hold      like gate, with a progress line of 50 % before the wait
  fail      prints an error and exits with status 1
  longerr   prints 40,000 bytes of error output ending in "ENDE" and exits with status 1
  noaudio   exits 0 without writing audio; "noaudiomsg" also prints a warning
  huge      writes a sparse <id>.m4a of 2 GiB and one byte, exits 0
  killed    kills itself with SIGKILL
  stubborn  ignores SIGTERM, starts a child that sleeps (its pid into $FAKE_YTDLP_CHILD_PID),
            and waits forever

Environment: FAKE_YTDLP_SILENT=1 makes --version hang; FAKE_YTDLP_PID names a file that gets the pid of each download; FAKE_YTDLP_RELEASE=old answers as Debian 12's release (2023.03.04, without the
newer options); FAKE_YTDLP_ARGS appends each download's argument list as one JSON line;
FAKE_YTDLP_INFO_DIR/<id>.json, when it exists, is written as the info file instead of the default.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

CURRENT_OPTIONS = [
    "--help", "--version", "--ignore-config", "--no-cache-dir", "--no-playlist", "--no-warnings",
    "--progress", "--newline", "--quiet", "--progress-delta", "--progress-template", "--no-update",
    "--remote-components", "--js-runtimes", "--match-filter", "--max-filesize", "--extract-audio",
    "--audio-format", "--ffmpeg-location", "--write-info-json", "--output",
]
OLD_MISSING = {"--progress-delta", "--remote-components", "--js-runtimes"}


def old_release():
    return os.environ.get("FAKE_YTDLP_RELEASE") == "old"


def print_help():
    options = [o for o in CURRENT_OPTIONS if not (old_release() and o in OLD_MISSING)]
    print("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nOptions:")
    for option in options:
        print("    %-28s some explanation" % option)


def video_id(link):
    url = urllib.parse.urlsplit(link)
    query = urllib.parse.parse_qs(url.query)
    if "v" in query:
        return query["v"][0]
    return [p for p in url.path.split("/") if p][-1]


def value_after(args, option):
    return args[args.index(option) + 1] if option in args else None


def progress(line_parts):
    for part in line_parts:
        sys.stderr.write(part)
        sys.stderr.flush()
        time.sleep(0.05)


def write_outputs(args, vid):
    template = value_after(args, "--output")
    folder = os.path.dirname(template)
    audio = os.path.join(folder, vid + ".m4a")
    ffmpeg = value_after(args, "--ffmpeg-location") or "ffmpeg"
    subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=330:duration=2", "-c:a", "aac", audio], check=True)
    info_dir = os.environ.get("FAKE_YTDLP_INFO_DIR")
    custom = os.path.join(info_dir, vid + ".json") if info_dir else None
    info_path = os.path.join(folder, vid + ".info.json")
    if custom and os.path.exists(custom):
        shutil.copyfile(custom, info_path)
    else:
        with open(info_path, "w", encoding="utf-8") as f:
            json.dump({"id": vid, "title": "Testvideo " + vid, "description": "Eine Beschreibung.",
                       "upload_date": "20240501", "timestamp": 1714570212}, f)


def download(args):
    log = os.environ.get("FAKE_YTDLP_ARGS")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(args) + "\n")
    pid_file = os.environ.get("FAKE_YTDLP_PID")
    if pid_file:
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
    link = args[args.index("--") + 1]
    vid = video_id(link)
    mode = vid.split("-")[0]
    print("[youtube] Extracting URL: " + link)
    sys.stdout.flush()

    if mode == "fail":
        sys.stderr.write("ERROR: [youtube] " + vid + ": Video unavailable\n")
        return 1
    if mode == "longerr":
        sys.stderr.write("x" * 39_996 + "ENDE")
        return 1
    if mode in ("noaudio", "noaudiomsg"):
        if mode == "noaudiomsg":
            sys.stderr.write("WARNING: no audio formats found\n")
        return 0
    if mode == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        child = subprocess.Popen(["sleep", "300"])
        pid_file = os.environ.get("FAKE_YTDLP_CHILD_PID")
        if pid_file:
            with open(pid_file, "w") as f:
                f.write(str(child.pid))
        while True:
            time.sleep(1)
    if mode == "huge":
        template = value_after(args, "--output")
        with open(os.path.join(os.path.dirname(template), vid + ".m4a"), "wb") as f:
            f.truncate(2_147_483_649)
        return 0
    if mode == "hold":
        progress(["TAVLO_PROGRESS 512 NA 1024\n"])
    if mode in ("gate", "hold"):
        gate = os.environ.get("FAKE_YTDLP_GATE", "")
        while not os.path.exists(gate):
            time.sleep(0.05)

    progress(["TAVLO_PROGRESS 512 NA 10", "24\n"])
    progress(["TAVLO_PROGRESS 2048 1024 NA\n"])
    write_outputs(args, vid)
    return 0


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        if os.environ.get("FAKE_YTDLP_SILENT") == "1":
            time.sleep(300)
        print("2023.03.04" if old_release() else "2025.01.15")
        return 0
    if args == ["--help"]:
        print_help()
        return 0
    return download(args)


if __name__ == "__main__":
    sys.exit(main())
