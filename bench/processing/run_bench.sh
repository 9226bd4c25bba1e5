#!/usr/bin/env bash
# The processing job's time and peak memory on a ten-minute file against the same engines called
# one after the other (speech model, speaker recogniser, language model answering from a local
# stand-in). Fails when the job takes 1.05 times the engines' time or more, or adds more than
# 50 MiB of peak memory. The CPU seconds of both sides are printed beside them (cpu_ratio), which
# other load on a shared machine disturbs less than the wall time.
#
# bench/processing/run_bench.sh [BUILD_DIR]
#   QBC_BENCH_RUNS: runs of each side (3); QBC_BENCH_MODEL: whisper-tiny or whisper-base (tiny)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${QBC_BENCH_RUNS:-3}"
size="${QBC_BENCH_MODEL:-whisper-tiny}"
python=/usr/bin/python3
data="$build/bench/processing/data"
mkdir -p "$data"

cmake --build "$build" --target qbc-processing-bench >/dev/null
bench="$build/bench/processing/qbc-processing-bench"
model="$data/$size.bin"
[[ -f "$model" ]] || "$python" "$root/tests/transcription/tools/make_whisper_test_model.py" "$model" "${size#whisper-}"
audio="$data/speech-10min.wav"
if [[ ! -f "$audio" ]]; then
  espeak-ng -v de -s 150 -w "$data/speech-raw.wav" \
    "Guten Morgen. Wir besprechen heute den Zeitplan, die offenen Aufgaben und den nächsten Termin mit dem Team."
  sox "$data/speech-raw.wav" -r 16000 -c 1 -b 16 "$data/speech-once.wav"
  sox "$data/speech-once.wav" "$audio" repeat 120 trim 0 600
fi

# One run: the measured seconds the program prints, its peak resident size in KiB and the CPU
# seconds of the whole process (less sensitive to other load on a shared machine than wall time).
measure_once() {
  local stats="$data/time.txt" out
  out="$(/usr/bin/time -o "$stats" -f "TIME %M %U %S" "$bench" "$@")" || { echo "failed: $*" >&2; return 1; }
  echo "$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$out") $(grep '^TIME' "$stats" | tail -1 | cut -d' ' -f2-)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
job_kb=0 direct_kb=0
job_times=() job_cpus=() direct_times=() direct_cpus=() ratios=() cpu_ratios=()
# Each round runs both sides, the job first in odd rounds and the engines alone first in even
# ones, so both meet the same load on a shared machine and neither always goes first. The times
# are the medians of the rounds, the ratios the medians of the rounds' own ratios; the memory is
# the largest of any round.
for ((i = 1; i <= runs; i++)); do
  sides=(job direct)
  (( i % 2 == 0 )) && sides=(direct job)
  for side in "${sides[@]}"; do
    read -r s kb u k < <(measure_once "$side" "$model" "$audio")
    cpu="$(awk "BEGIN { print $u + $k }")"
    if [[ "$side" == job ]]; then
      job_s="$s"; job_cpu="$cpu"; (( kb > job_kb )) && job_kb="$kb"
    else
      direct_s="$s"; direct_cpu="$cpu"; (( kb > direct_kb )) && direct_kb="$kb"
    fi
  done
  job_times+=("$job_s"); job_cpus+=("$job_cpu"); direct_times+=("$direct_s"); direct_cpus+=("$direct_cpu")
  ratios+=("$(awk "BEGIN { printf \"%.3f\", $job_s / $direct_s }")")
  cpu_ratios+=("$(awk "BEGIN { printf \"%.3f\", $job_cpu / $direct_cpu }")")
  echo "round $i (${sides[0]} first): job $job_s s, engines $direct_s s, ratio ${ratios[-1]}" >&2
done
job_s="$(printf '%s\n' "${job_times[@]}" | median)"; job_cpu="$(printf '%s\n' "${job_cpus[@]}" | median)"
direct_s="$(printf '%s\n' "${direct_times[@]}" | median)"; direct_cpu="$(printf '%s\n' "${direct_cpus[@]}" | median)"
ratio="$(printf '%s\n' "${ratios[@]}" | median)"
cpu_ratio="$(printf '%s\n' "${cpu_ratios[@]}" | median)"
extra=$(( (job_kb - direct_kb) / 1024 ))
printf '%-14s %8s %9s %10s %10s %7s %9s %9s\n' model job_s job_MiB engines_s eng_MiB ratio extra_MiB cpu_ratio
printf '%-14s %8.2f %9d %10.2f %10d %7s %9d %9s\n' "$size" "$job_s" $((job_kb / 1024)) "$direct_s" $((direct_kb / 1024)) "$ratio" "$extra" "$cpu_ratio"
status=0
awk "BEGIN { exit !($ratio < 1.05) }" || { echo "the job takes $ratio times the engines' time (limit 1.05)" >&2; status=1; }
(( extra <= 50 )) || { echo "the job adds $extra MiB of peak memory (limit 50)" >&2; status=1; }
exit "$status"
