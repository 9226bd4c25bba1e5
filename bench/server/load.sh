#!/usr/bin/env bash
# Load benchmark of the HTTP server against api-harness with RECORDINGS recordings (1,000):
#  - GET of the recordings collection and of one recording's detail record, 10 s each at 16
#    connections (wrk): requests per second and latency percentiles;
#  - one 1 GB multipart upload: throughput;
#  - the same bytes served by nginx in the same run, as Debian configures it for static files
#    (sendfile on; one request per connection on both sides: our server closes after each answer,
#    nginx runs with keepalive_timeout 0), ROUNDS times (3) alternated, each round's ratio and the
#    median; before timing, both sides must answer 200 with the same bytes (an anchor that
#    answers errors looks fast);
#  - the load average with each round, and the server's peak memory after each step; the upload
#    must add less than 100 MB to it;
#  - where strace is installed (and SYSCALLS is not 0), the system calls per request of the list
#    answer on both sides.
# Usage: [RECORDINGS=N] [ROUNDS=N] [SYSCALLS=0] bench/server/load.sh [BUILD_DIR]   (the build needs the tests and
# benchmarks: ./test does)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
harness="$build/tests/harness/api-harness"
uploader="$build/bench/server/server_upload_client"
for tool in "$harness" "$uploader"; do
  [[ -x "$tool" ]] || { echo "load.sh: $tool is missing; build first (cmake --build $build)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "load.sh: wrk is missing (scripts/bootstrap installs it)" >&2; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$nginx_bin" ]] || { echo "load.sh: nginx is missing (scripts/bootstrap installs nginx-light)" >&2; exit 1; }

work="$(mktemp -d)"
token="bench-token-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" XDG_CACHE_HOME="$work/xdg/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
coproc HARNESS { exec "$harness" --data "$work/data" --port 0 --token "$token" --seed-recordings "${RECORDINGS:-1000}"; }
pid=$HARNESS_PID
nginx_pid=""
cleanup() {
  kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  if [[ -n "$nginx_pid" ]]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
read -r -t 60 ready port <&"${HARNESS[0]}" || { echo "load.sh: the harness did not start" >&2; exit 1; }
[[ "$ready" == "ready" ]] || { echo "load.sh: unexpected harness output: $ready $port" >&2; exit 1; }
id="$(head -n 1 "$work/data/seeded-recordings.txt")"

peak() { awk '/^VmHWM:/ { printf "%.1f MB", $2 / 1024 }' "/proc/$pid/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }

# nginx serves the very bytes of both answers as files, in the foreground with its own
# configuration, on a free port of 127.0.0.1.
mkdir -p "$work/www/api/v1/recordings" "$work/nginx"
auth=(-H "Authorization: Bearer $token")
curl -sf "${auth[@]}" "http://127.0.0.1:$port/api/v1/recordings" -o "$work/www/api/v1/recordings/index.json"
curl -sf "${auth[@]}" "http://127.0.0.1:$port/api/v1/recordings/$id" -o "$work/www/api/v1/recordings/$id"
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /api/v1/recordings { try_files /api/v1/recordings/index.json =404; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/api/v1/recordings" && break; sleep 0.1; done

rate() { awk '/Requests\/sec/ { print $2 }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Both sides answer 200 with the same bytes, or the comparison means nothing.
same_answer() {
  local target="$1" a="$work/ours.body" b="$work/theirs.body" code_a code_b
  code_a="$(curl -s -o "$a" -w '%{http_code}' "${auth[@]}" "http://127.0.0.1:$port$target")"
  code_b="$(curl -s -o "$b" -w '%{http_code}' "http://127.0.0.1:$nginx_port$target")"
  if [[ "$code_a" != 200 || "$code_b" != 200 ]] || ! cmp -s "$a" "$b"; then
    echo "load.sh: $target: ours answered $code_a, nginx $code_b$(cmp -s "$a" "$b" || echo ', with different bytes')" >&2
    exit 1
  fi
}
rounds="${ROUNDS:-3}"
echo "server peak memory after start with ${RECORDINGS:-1000} recordings: $(peak)"
for target in /api/v1/recordings "/api/v1/recordings/$id"; do
  echo
  echo "== GET $target (10 s, 16 connections, one request per connection; $rounds rounds, alternated)"
  same_answer "$target"
  ratios=()
  # Our server goes first in odd rounds and nginx in even ones, so that neither always meets the
  # machine as the other left it.
  for round in $(seq "$rounds"); do
    sides=(ours nginx)
    (( round % 2 == 0 )) && sides=(nginx ours)
    for side in "${sides[@]}"; do
      if [[ "$side" == ours ]]; then
        ours="$(wrk -t 4 -c 16 -d 10s --latency "${auth[@]}" "http://127.0.0.1:$port$target")"
        if echo "$ours" | grep -q 'Non-2xx'; then echo "load.sh: our server answered errors" >&2; exit 1; fi
      else
        theirs="$(wrk -t 4 -c 16 -d 10s "http://127.0.0.1:$nginx_port$target")"
        if echo "$theirs" | grep -q 'Non-2xx'; then echo "load.sh: nginx answered errors" >&2; exit 1; fi
      fi
    done
    (( round == 1 )) && echo "$ours" | grep -E 'Latency|50%|75%|90%|99%|Non-2xx'
    a="$(echo "$ours" | rate)"; b="$(echo "$theirs" | rate)"
    ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
    ratios+=("$ratio")
    echo "round $round (${sides[0]} first): ours $a requests/s, nginx $b requests/s, ratio $ratio (load average $(loadavg))"
  done
  echo "server peak memory: $(peak)"
  echo "median ratio to nginx: $(printf '%s\n' "${ratios[@]}" | median)"
done

# System calls per request of the list answer on each side: one connection for 3 s under strace,
# which slows both sides alike (a count, not a time). Skipped without strace or with SYSCALLS=0.
if command -v strace >/dev/null && [[ "${SYSCALLS:-1}" != 0 ]]; then
  echo
  echo "== system calls per request of GET /api/v1/recordings (one connection, strace -c, every thread)"
  per_request() {
    local of="$1" url="$2" out="$work/strace.$1" requests tracer
    shift 2
    strace -f -c -o "$out" -p "$(ls "/proc/$of/task" | paste -sd,)" 2>/dev/null &
    tracer=$!
    sleep 1
    requests="$(wrk -t 1 -c 1 -d 3s "$@" "$url" | awk '/requests in/ { print $1 }')"
    kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
    awk -v r="$requests" '$NF == "total" { printf "%.1f", $4 / r }' "$out"
  }
  echo "ours $(per_request "$pid" "http://127.0.0.1:$port/api/v1/recordings" "${auth[@]}"), nginx $(per_request "$nginx_pid" "http://127.0.0.1:$nginx_port/api/v1/recordings")"
fi

echo
echo "== one 1 GB multipart upload"
before="$(peak_kib)"
"$uploader" "$port" "$token" 1000000000
after="$(peak_kib)"
echo "server peak memory: $(peak) (the upload added $(( (after - before) / 1024 )) MB to the peak)"
# What the upload adds counts: the library's own caches (137 MB at 10,000 recordings) come first.
if (( after - before > 100 * 1024 )); then
  echo "load.sh: the upload added more than 100 MB to the server's peak memory" >&2
  exit 1
fi
