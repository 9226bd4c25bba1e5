#!/usr/bin/env bash
# Upload benchmark: one multipart recording upload of 1 GB (by default) to api-harness with 1,000
# recordings, beside nginx reading the very same request body into a file in the same run
# (client_body_in_file_only) and making it durable with fsync, as our server makes the audio
# durable before it answers (the fsync's time is added to nginx's), three rounds (by default), our
# server first in odd rounds and nginx in even ones. Printed for every round, with the load average:
# both throughputs and their ratio, the server's peak memory growth during the upload and the
# longest time its main thread's event loop did not turn while the upload ran (with the processor
# time the thread used in its longest step, and the longest gap less the thread's waits for a
# processor: its own work and its waits in the kernel), beside the same figures of the idle server over the
# second before the upload: on a loaded machine that anchor shows how much of a stall is only the
# wait for a processor. Beside that figure, the same of a thread that does no work at all and only
# reads the clocks (server_stall_probe), spinning while our upload runs: on a loaded virtual
# machine its gaps show what the machine itself takes from any thread. Every round also uploads
# the same content with curl at its defaults (it asks "Expect: 100-continue" and waits up to a
# second for the interim answer before it sends a body) to both servers, from one file.
# At the end the median ratios; the script fails when a round's peak memory passed 100 MB.
# Usage: [BUSY=N] bench/server/upload.sh [BUILD_DIR] [BYTES] [ROUNDS]
# BUSY=N runs N processes that only spin for the whole run (after BUSY_WARMUP seconds, 45 by
# default, so that the load average has risen), for the figures under load; the load average is
# printed with every round.
# (the build needs the tests and benchmarks: ./test does). QBC_UPLOAD_HARNESS names another
# api-harness to measure in place of the build's (an older build, for before and after figures
# from the same machine state); one without the stall report prints none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bytes="${2:-1000000000}"
rounds="${3:-3}"
harness="${QBC_UPLOAD_HARNESS:-$build/tests/harness/api-harness}"
uploader="$build/bench/server/server_upload_client"
probe="$build/bench/server/server_stall_probe"
for tool in "$harness" "$uploader"; do
  [[ -x "$tool" ]] || { echo "upload.sh: $tool is missing; build first (cmake --build $build)" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$nginx_bin" ]] || { echo "upload.sh: nginx is missing (scripts/bootstrap installs nginx-light)" >&2; exit 1; }

work="$(mktemp -d)"
token="bench-token-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" XDG_CACHE_HOME="$work/xdg/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$work/nginx/body"
stall_option=()
if "$harness" --help 2>/dev/null | grep -q -- --loop-stalls; then stall_option=(--loop-stalls); fi
coproc HARNESS { exec "$harness" --data "$work/data" --port 0 --token "$token" --seed-recordings 1000 "${stall_option[@]}"; }
pid=$HARNESS_PID
nginx_pid=""
busy_pids=()
cleanup() {
  for busy in "${busy_pids[@]}"; do kill -TERM "$busy" 2>/dev/null || true; done
  kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  if [[ -n "$nginx_pid" ]]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
read -r -t 60 ready port <&"${HARNESS[0]}" || { echo "upload.sh: the harness did not start" >&2; exit 1; }
[[ "$ready" == "ready" ]] || { echo "upload.sh: unexpected harness output: $ready $port" >&2; exit 1; }

# nginx reads the same request into a file of its own (kept, so it can be made durable), then hands
# the request without its body to a location of its own that answers 202; like our server it
# closes the connection after the answer.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  keepalive_timeout 0;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/v1/recordings {
      client_body_in_file_only on;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_pass http://127.0.0.1:$nginx_port/uploaded;
    }
    location = /uploaded { return 202 '{"status":"uploaded"}'; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/uploaded" && break; sleep 0.1; done

peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }
rate() { sed -n 's/.*(\([0-9.]*\) MB\/s).*/\1/p'; }
stalls() {
  if (( ${#stall_option[@]} == 0 )); then echo "(no stall report in this build)"; return; fi
  kill -USR1 "$pid"
  local line
  read -r -t 10 line <&"${HARNESS[0]}" || { echo "upload.sh: no stall report" >&2; exit 1; }
  echo "$line"
}

# curl's upload: the same content from one file, the same form fields as the bench's client.
content="$work/bench.wav"
python3 -c 'import sys
n = int(sys.argv[2]); chunk = bytes(ord("a") + i % 26 for i in range((1 << 20) + 26))
with open(sys.argv[1], "wb") as f:
    at = 0
    while at < n:
        k = min(1 << 20, n - at); f.write(chunk[at % 26:at % 26 + k]); at += k' "$content" "$bytes"
curl_upload() {  # PORT TOKEN|-: prints "<status> <bytes sent> <seconds>"
  local auth=()
  [[ "$2" != "-" ]] && auth=(-H "Authorization: Bearer $2")
  curl -sS -o /dev/null -w '%{http_code} %{size_upload} %{time_total}\n' "${auth[@]}" \
    -F "id=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')" -F "startedAt=2025-03-01T09:30:00Z" \
    -F "audio=@$content;filename=bench.wav;type=audio/wav" "http://127.0.0.1:$1/api/v1/recordings"
}
nginx_fsync() {  # the body nginx stored, made durable; prints the seconds it took
  local body
  body="$(ls -t "$work/nginx/body"/* 2>/dev/null | head -n 1)"
  [[ -n "$body" ]] || { echo "upload.sh: nginx stored no body" >&2; exit 1; }
  python3 -c 'import os, sys, time; t = time.monotonic(); fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.close(fd); print(time.monotonic() - t)' "$body"
  rm -f "$body"
}

if [[ -n "${BUSY:-}" ]]; then
  for _ in $(seq "$BUSY"); do (while :; do :; done) & busy_pids+=($!); done
  sleep "${BUSY_WARMUP:-45}"
fi

ratios=()
curl_ratios=()
failed=0
echo "upload of $bytes content bytes, $rounds rounds, ours and nginx alternating${BUSY:+, $BUSY spinning processes beside}"
# nginx's upload and its fsync; the body nginx stored belongs to nginx's upload.
nginx_upload() {
  sync
  theirs="$("$uploader" "$nginx_port" "-" "$bytes")"
  fsync_s="$(nginx_fsync)"
}
for round in $(seq "$rounds"); do
  # Our server uploads first in odd rounds, nginx in even ones.
  first=ours
  if (( round % 2 == 0 )); then first=nginx; nginx_upload; fi
  sync
  echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true  # the peak starts again from what is resident now
  before="$(peak_kib)"
  stalls >/dev/null
  sleep 1
  idle="$(stalls)"
  probe_pid=""
  if [[ -x "$probe" ]]; then "$probe" >"$work/probe.out" & probe_pid=$!; fi
  ours="$("$uploader" "$port" "$token" "$bytes")"
  loop="$(stalls)"
  probed="(no probe in this build)"
  if [[ -n "$probe_pid" ]]; then kill -TERM "$probe_pid"; wait "$probe_pid" || true; probed="$(cat "$work/probe.out")"; fi
  after="$(peak_kib)"
  if [[ "$first" == ours ]]; then nginx_upload; fi
  a="$(echo "$ours" | rate)"
  b="$(awk -v r="$(echo "$theirs" | rate)" -v n="$bytes" -v f="$fsync_s" 'BEGIN { mb = n / 1e6; printf "%.1f", mb / (mb / r + f) }')"
  ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
  ratios+=("$ratio")
  growth=$(( (after - before) / 1024 ))
  echo
  echo "round $round ($first first)"
  echo "  ours:  $ours"
  echo "  nginx: $theirs; fsync of its file ${fsync_s} s: $b MB/s durable"
  echo "  ratio to nginx: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "  server peak memory $(( after / 1024 )) MB, the upload added $growth MB"
  echo "  main thread during the upload: $loop"
  echo "  main thread idle, the second before: $idle"
  echo "  a thread doing nothing beside the upload: $probed"
  # The figure of the goal: the main thread's longest gap less the idle thread's in the same round.
  if [[ -n "$probe_pid" && "$loop" == loop-stalls* ]]; then
    echo "  the main thread's longest gap less the probe's: $(awk -v l="$loop" -v p="$probed" 'BEGIN {
      n = split(l, a, " "); for (i = 1; i < n; i++) if (a[i] == "longest-ms") x = a[i + 1]; else if (a[i] == "longest-own-ms") xo = a[i + 1];
      n = split(p, b, " "); for (i = 1; i < n; i++) if (b[i] == "longest-ms") y = b[i + 1]; else if (b[i] == "longest-own-ms") yo = b[i + 1];
      printf "%.2f ms; less the waits for a processor: %.2f ms", x - y, xo - yo }')"
  fi
  (( after <= 100 * 1024 )) || failed=1

  # curl at its defaults, nginx first in every other round.
  sides=(ours nginx)
  (( round % 2 == 0 )) && sides=(nginx ours)
  for side in "${sides[@]}"; do
    sync
    if [[ "$side" == ours ]]; then
      read -r code_a sent_a secs_a < <(curl_upload "$port" "$token")
    else
      read -r code_b sent_b secs_b < <(curl_upload "$nginx_port" -)
      fsync_b="$(nginx_fsync)"
    fi
  done
  [[ "$code_a" == 202 && "$code_b" == 202 ]] || { echo "upload.sh: curl's upload was answered $code_a (ours), $code_b (nginx)" >&2; exit 1; }
  curl_a="$(awk -v n="$sent_a" -v t="$secs_a" 'BEGIN { printf "%.1f", n / t / 1e6 }')"
  curl_b="$(awk -v n="$sent_b" -v t="$secs_b" -v f="$fsync_b" 'BEGIN { printf "%.1f", n / (t + f) / 1e6 }')"
  curl_ratio="$(awk -v a="$curl_a" -v b="$curl_b" 'BEGIN { printf "%.2f", a / b }')"
  curl_ratios+=("$curl_ratio")
  echo "  curl, its defaults: ours $sent_a bytes in $secs_a s ($curl_a MB/s); nginx $sent_b bytes in $secs_b s, fsync $fsync_b s ($curl_b MB/s durable); ratio $curl_ratio (${sides[0]} first; load average $(cut -d' ' -f1-3 /proc/loadavg))"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
echo "ratios: ${ratios[*]}; median $(printf '%s\n' "${ratios[@]}" | median)"
echo "curl's ratios: ${curl_ratios[*]}; median $(printf '%s\n' "${curl_ratios[@]}" | median)"
if (( failed )); then
  echo "upload.sh: the server's peak memory passed 100 MB" >&2
  exit 1
fi
