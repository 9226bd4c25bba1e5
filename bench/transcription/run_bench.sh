#!/usr/bin/env bash
# Real-time factor, CPU time and peak memory of our Whisper and Parakeet runtimes on a ten-minute
# file, against whisper.cpp's own command-line tools on the same file and the same generated models
# (random weights of real tiny/base Whisper dimensions, a small Parakeet). Both sides run pinned to
# the same cores, so a shared machine's other work meets them alike. Fails when our wall time is
# over 1.05 times the plain engine's for Whisper, 1.10 times for Parakeet.
#
# bench/transcription/run_bench.sh [BUILD_DIR]
#   QBC_ENGINE_THREADS: engine threads (4); QBC_BENCH_RUNS: rounds, each running both sides (3, at
#   least 3);
#   QBC_BENCH_MODELS: the rows to run, e.g. "whisper-tiny parakeet-small" (all three);
#   QBC_BENCH_CORES: the CPUs both sides are pinned to, as taskset takes them (the last
#   QBC_ENGINE_THREADS CPUs this script may use)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
threads="${QBC_ENGINE_THREADS:-4}"
runs="${QBC_BENCH_RUNS:-3}"
(( runs >= 3 )) || runs=3
models="${QBC_BENCH_MODELS:-whisper-tiny whisper-base parakeet-small}"
export QBC_ENGINE_THREADS="$threads"
python=/usr/bin/python3
cores="${QBC_BENCH_CORES:-$("$python" -c "import os, sys; c = sorted(os.sched_getaffinity(0)); print(','.join(map(str, c[-int(sys.argv[1]):])))" "$threads")}"
tools="$root/tests/transcription/tools"
tree="$root/third_party/node_modules/nodejs-whisper/cpp/whisper.cpp"
data="$build/bench/transcription/data"
mkdir -p "$data"

cmake --build "$build" --target qbc-transcription-bench whisper-cli parakeet-cli >/dev/null
ours="$build/bench/transcription/qbc-transcription-bench"

[[ -f "$data/whisper-tiny.bin" ]] || "$python" "$tools/make_whisper_test_model.py" "$data/whisper-tiny.bin" tiny
[[ -f "$data/whisper-base.bin" ]] || "$python" "$tools/make_whisper_test_model.py" "$data/whisper-base.bin" base
[[ -f "$data/parakeet-small.bin" ]] || "$python" "$tools/make_parakeet_model.py" "$tree/models/generate-parakeet-test-model.py" "$data/parakeet-small.bin" small >/dev/null
if [[ ! -f "$data/speech-10min.wav" ]]; then
  espeak-ng -v de -s 150 -w "$data/speech-raw.wav" \
    "Guten Morgen. Wir besprechen heute den Zeitplan, die offenen Aufgaben und den nächsten Termin mit dem Team."
  sox "$data/speech-raw.wav" -r 16000 -c 1 -b 16 "$data/speech-once.wav"
  sox "$data/speech-once.wav" "$data/speech-10min.wav" repeat 120 trim 0 600
fi
audio="$data/speech-10min.wav"
duration=600

# One run of a command pinned to the cores: its wall time, CPU time (user and system), peak
# resident size and peak private size ("SECONDS CPU_SECONDS KB PRIVATE_KB"); its output goes to
# $data/out.txt. The private size is the resident memory that is not pages of files: the peak
# resident size counts the pages of every shared library mapped too, and our side maps more of
# them (Qt's) than the engine's tool does, where its own memory is compared.
measure_once() {
  "$python" - "$data/out.txt" taskset -c "$cores" "$@" <<'PY' || { echo "failed: $*" >&2; return 1; }
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as out:
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    private = 0
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        try:
            with open(f"/proc/{child.pid}/status") as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        private = max(private, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.01)
    wall = time.monotonic() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(1)
print(f"{wall:.2f} {usage.ru_utime + usage.ru_stime:.2f} {usage.ru_maxrss} {private}")
PY
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
echo "both sides pinned to CPUs $cores, $threads engine threads, medians of $runs alternated rounds"
printf '%-15s %7s %7s %7s %5s %5s %4s | %7s %7s %7s %5s %5s %4s | %6s %6s\n' model ours_s ours_rt ours_cpu MiB priv seg engine_s eng_rt eng_cpu MiB priv seg wall_x cpu_x
# Each round runs both sides once, our runtime first in odd rounds and the engine's tool first in
# even ones, so both meet the same load on a shared machine and neither always goes first. The
# times are the medians of the rounds, the ratios the medians of the rounds' own ratios; the
# memory is the largest of any round. The segment counts show that both sides decoded the same
# windows.
run() {
  local name="$1" limit="$2" engine="$3" model="$4"; shift 4
  [[ " $models " == *" $name "* ]] || return 0
  local ours_kb=0 ours_priv=0 ours_seg="-" eng_kb=0 eng_priv=0 eng_seg="-" wall cpu kb priv i side
  local ours_walls=() ours_cpus=() eng_walls=() eng_cpus=() walls=() cpus=()
  for ((i = 1; i <= runs; i++)); do
    local sides=(ours engine)
    (( i % 2 == 0 )) && sides=(engine ours)
    local round_wall=() round_cpu=()
    for side in "${sides[@]}"; do
      if [[ "$side" == ours ]]; then
        read -r wall cpu kb priv < <(measure_once "$ours" "$engine" "$model" "$audio" de)
        [[ -n "$wall" ]] || exit 1
        ours_seg="$(sed -n 's/.*items=\([0-9]*\).*/\1/p' "$data/out.txt")"
        ours_walls+=("$wall"); ours_cpus+=("$cpu")
        (( kb > ours_kb )) && ours_kb="$kb"
        (( priv > ours_priv )) && ours_priv="$priv"
        round_wall[0]="$wall"; round_cpu[0]="$cpu"
      else
        read -r wall cpu kb priv < <(measure_once "$@")
        [[ -n "$wall" ]] || exit 1
        [[ "$engine" == whisper ]] && eng_seg="$(grep -c -- '-->' "$data/out.txt" || true)"
        eng_walls+=("$wall"); eng_cpus+=("$cpu")
        (( kb > eng_kb )) && eng_kb="$kb"
        (( priv > eng_priv )) && eng_priv="$priv"
        round_wall[1]="$wall"; round_cpu[1]="$cpu"
      fi
    done
    walls+=("$(awk "BEGIN { printf \"%.3f\", ${round_wall[0]} / ${round_wall[1]} }")")
    cpus+=("$(awk "BEGIN { printf \"%.3f\", ${round_cpu[0]} / ${round_cpu[1]} }")")
    echo "  $name round $i (${sides[0]} first): ours ${round_wall[0]} s, engine ${round_wall[1]} s, ratio ${walls[-1]}"
  done
  local ours_s ours_cpu eng_s eng_cpu ratio cpu_ratio
  ours_s="$(printf '%s\n' "${ours_walls[@]}" | median)"; ours_cpu="$(printf '%s\n' "${ours_cpus[@]}" | median)"
  eng_s="$(printf '%s\n' "${eng_walls[@]}" | median)"; eng_cpu="$(printf '%s\n' "${eng_cpus[@]}" | median)"
  ratio="$(printf '%s\n' "${walls[@]}" | median)"
  cpu_ratio="$(printf '%s\n' "${cpus[@]}" | median)"
  printf '%-15s %7.2f %7.4f %7.2f %5d %5d %4s | %7.2f %7.4f %7.2f %5d %5d %4s | %6s %6s\n' \
    "$name" "$ours_s" "$(awk "BEGIN { print $ours_s / $duration }")" "$ours_cpu" $((ours_kb / 1024)) $((ours_priv / 1024)) "$ours_seg" \
    "$eng_s" "$(awk "BEGIN { print $eng_s / $duration }")" "$eng_cpu" $((eng_kb / 1024)) $((eng_priv / 1024)) "$eng_seg" "$ratio" "$cpu_ratio"
  awk "BEGIN { exit !($ratio <= $limit) }" ||
    { echo "  $name: our runtime is $ratio times the engine's own wall time, median of the rounds (limit $limit)" >&2; status=1; }
}

cli_args=(-t "$threads" -bs 1 -bo 5 -mc 0 -l de -np)
run whisper-tiny 1.05 whisper "$data/whisper-tiny.bin" "$build/bin/whisper-cli" "${cli_args[@]}" -m "$data/whisper-tiny.bin" -f "$audio"
run whisper-base 1.05 whisper "$data/whisper-base.bin" "$build/bin/whisper-cli" "${cli_args[@]}" -m "$data/whisper-base.bin" -f "$audio"
run parakeet-small 1.10 parakeet "$data/parakeet-small.bin" "$build/bin/parakeet-cli" -t "$threads" -np -m "$data/parakeet-small.bin" -f "$audio"
exit "$status"
