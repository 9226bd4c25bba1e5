#!/usr/bin/env bash
# Upload benchmark: one multipart recording upload of 1 GB (by default) to api-harness with 1,000
# recordings, beside nginx reading the very same request body into a file in the same run
# (client_body_in_file_only) and making it durable with fsync, as our server makes the audio
# durable before it answers (the fsync's time is added to nginx's), alternating, three rounds (by
# default). Printed for every round, with the load average:
# both throughputs and their ratio, the server's peak memory growth during the upload and the
# longest time its main thread's event loop did not turn while the upload ran (with the processor
# time the thread used in its longest step, and the longest gap less the thread's waits for a
# processor: its own work and its waits in the kernel), beside the same figures of the idle server over the
# second before the upload: on a loaded machine that anchor shows how much of a stall is only the
# wait for a processor. At the end the median ratio; the script fails when a round's peak memory
# passed 100 MB.
# Usage: bench/server/upload.sh [BUILD_DIR] [BYTES] [ROUNDS]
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
cleanup() {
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

ratios=()
failed=0
echo "upload of $bytes content bytes, $rounds rounds, ours and nginx alternating"
for round in $(seq "$rounds"); do
  sync
  echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true  # the peak starts again from what is resident now
  before="$(peak_kib)"
  stalls >/dev/null
  sleep 1
  idle="$(stalls)"
  ours="$("$uploader" "$port" "$token" "$bytes")"
  loop="$(stalls)"
  after="$(peak_kib)"
  sync
  theirs="$("$uploader" "$nginx_port" "-" "$bytes")"
  # The body nginx stored, made durable; the time it takes belongs to nginx's upload.
  body="$(ls -t "$work/nginx/body"/* 2>/dev/null | head -n 1)"
  [[ -n "$body" ]] || { echo "upload.sh: nginx stored no body" >&2; exit 1; }
  fsync_s="$(python3 -c 'import os, sys, time; t = time.monotonic(); fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.close(fd); print(time.monotonic() - t)' "$body")"
  rm -f "$body"
  a="$(echo "$ours" | rate)"
  b="$(awk -v r="$(echo "$theirs" | rate)" -v n="$bytes" -v f="$fsync_s" 'BEGIN { mb = n / 1e6; printf "%.1f", mb / (mb / r + f) }')"
  ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
  ratios+=("$ratio")
  growth=$(( (after - before) / 1024 ))
  echo
  echo "round $round"
  echo "  ours:  $ours"
  echo "  nginx: $theirs; fsync of its file ${fsync_s} s: $b MB/s durable"
  echo "  ratio to nginx: $ratio (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "  server peak memory $(( after / 1024 )) MB, the upload added $growth MB"
  echo "  main thread during the upload: $loop"
  echo "  main thread idle, the second before: $idle"
  (( after <= 100 * 1024 )) || failed=1
done
echo
echo "ratios: ${ratios[*]}; median $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
if (( failed )); then
  echo "upload.sh: the server's peak memory passed 100 MB" >&2
  exit 1
fi
