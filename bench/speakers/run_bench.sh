#!/usr/bin/env bash
# Real-time factor and peak memory of diarization (random-weight speaker models of the real
# dimensions, 4 threads) on ten minutes of speech, against whisper.cpp's own command-line tool with
# a base-sized random model on the same audio, run in turns; then diarization of sixty minutes,
# whose peak memory must stay within 10 % of the ten minutes'. Fails when diarization takes as
# long as the transcription or longer (time ratio 1.0), or when memory grows with the length.
#
# bench/speakers/run_bench.sh [BUILD_DIR]
#   QBC_ENGINE_THREADS: threads of both (4); QBC_BENCH_RUNS: runs of each side (3);
#   QBC_BENCH_LONG=0 skips the sixty minutes
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
threads="${QBC_ENGINE_THREADS:-4}"
runs="${QBC_BENCH_RUNS:-3}"
python=/usr/bin/python3
data="$build/bench/speakers/data"
mkdir -p "$data"

cmake --build "$build" --target qbc-speakers-bench whisper-cli >/dev/null
ours="$build/bench/speakers/qbc-speakers-bench"

[[ -f "$data/models/segmentation.onnx" ]] || "$python" "$root/tests/speakers/tools/make_speaker_models.py" "$data/models" --speech-bias
[[ -f "$data/whisper-base.bin" ]] || "$python" "$root/tests/transcription/tools/make_whisper_test_model.py" "$data/whisper-base.bin" base
if [[ ! -f "$data/speech-60min.f32" ]]; then
  espeak-ng -v de -s 150 -w "$data/a.wav" "Guten Morgen. Wir besprechen heute den Zeitplan, die offenen Aufgaben und den nächsten Termin mit dem Team."
  espeak-ng -v de+f3 -p 75 -s 160 -w "$data/b.wav" "Einverstanden. Dann fange ich mit dem Bericht an, und danach klären wir die Fragen."
  sox "$data/a.wav" "$data/b.wav" -r 16000 -c 1 -b 16 "$data/turns.wav"
  sox "$data/turns.wav" "$data/speech-10min.wav" repeat 60 trim 0 600
  sox "$data/turns.wav" "$data/speech-60min.wav" repeat 360 trim 0 3600
  sox "$data/speech-10min.wav" -e floating-point -b 32 -t raw "$data/speech-10min.f32"
  sox "$data/speech-60min.wav" -e floating-point -b 32 -t raw "$data/speech-60min.f32"
fi

# Prints "wall-seconds peak-KiB cpu-seconds" (cpu: user + system) of one run of the command; its
# own output goes to $data/output.txt.
measure_once() {
  local stats="$data/time.txt"
  /usr/bin/time -o "$stats" -f "TIME %e %M %U %S" "$@" >"$data/output.txt" 2>&1 || { echo "failed: $*" >&2; return 1; }
  grep '^TIME' "$stats" | tail -1 | awk '{ printf "%s %s %.2f\n", $2, $3, $4 + $5 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The machine may be shared: each round runs both sides, the diarization first in odd rounds and
# the transcription first in even ones; the times are the medians of the rounds, the ratios the
# medians of the rounds' own ratios, and both ratios are printed.
ours_kb=0 eng_kb=0
ours_times=() ours_cpus=() eng_times=() eng_cpus=() ratios=() cpu_ratios=()
for ((i = 1; i <= runs; i++)); do
  sides=(ours engine)
  (( i % 2 == 0 )) && sides=(engine ours)
  for side in "${sides[@]}"; do
    if [[ "$side" == ours ]]; then
      read -r wall kb cpu < <(measure_once "$ours" "$data/models" "$data/speech-10min.f32" "$threads")
      echo "  diarize 10 min: ${wall} s, CPU ${cpu} s, $((kb / 1024)) MiB, $(grep -o 'turns=.*' "$data/output.txt"), $(grep -o 'vectors=.*' "$data/output.txt")" >&2
      ours_s="$wall"; ours_cpu="$cpu"; (( kb > ours_kb )) && ours_kb="$kb"
    else
      read -r wall kb cpu < <(measure_once "$build/bin/whisper-cli" -t "$threads" -bs 1 -bo 5 -mc 0 -l de -np \
        -m "$data/whisper-base.bin" -f "$data/speech-10min.wav")
      echo "  whisper-cli base 10 min: ${wall} s, CPU ${cpu} s, $((kb / 1024)) MiB" >&2
      eng_s="$wall"; eng_cpu="$cpu"; (( kb > eng_kb )) && eng_kb="$kb"
    fi
  done
  ours_times+=("$ours_s"); ours_cpus+=("$ours_cpu"); eng_times+=("$eng_s"); eng_cpus+=("$eng_cpu")
  ratios+=("$(awk "BEGIN { printf \"%.3f\", $ours_s / $eng_s }")")
  cpu_ratios+=("$(awk "BEGIN { printf \"%.3f\", $ours_cpu / $eng_cpu }")")
done
ours_s="$(printf '%s\n' "${ours_times[@]}" | median)"; ours_cpu="$(printf '%s\n' "${ours_cpus[@]}" | median)"
eng_s="$(printf '%s\n' "${eng_times[@]}" | median)"; eng_cpu="$(printf '%s\n' "${eng_cpus[@]}" | median)"
long_s="" long_kb=0 long_cpu=""
if [[ "${QBC_BENCH_LONG:-1}" != 0 ]]; then
  read -r long_s long_kb long_cpu < <(measure_once "$ours" "$data/models" "$data/speech-60min.f32" "$threads")
fi

ratio="$(printf '%s\n' "${ratios[@]}" | median)"
cpu_ratio="$(printf '%s\n' "${cpu_ratios[@]}" | median)"
printf '%-24s %9s %8s %9s %9s\n' run seconds rtf cpu-s MiB
printf '%-24s %9.2f %8.4f %9.2f %9d\n' "diarize 10 min" "$ours_s" "$(awk "BEGIN { print $ours_s / 600 }")" "$ours_cpu" $((ours_kb / 1024))
printf '%-24s %9.2f %8.4f %9.2f %9d\n' "whisper-cli base 10 min" "$eng_s" "$(awk "BEGIN { print $eng_s / 600 }")" "$eng_cpu" $((eng_kb / 1024))
status=0
if [[ -n "$long_s" ]]; then
  growth="$(awk "BEGIN { printf \"%.3f\", $long_kb / $ours_kb }")"
  printf '%-24s %9.2f %8.4f %9.2f %9d\n' "diarize 60 min" "$long_s" "$(awk "BEGIN { print $long_s / 3600 }")" "$long_cpu" $((long_kb / 1024))
  printf 'peak memory 60 min / 10 min: %s\n' "$growth"
  awk "BEGIN { exit !($growth <= 1.10) }" || { echo "peak memory at 60 minutes is $growth times that at 10 (limit 1.10)" >&2; status=1; }
fi
printf 'time ratio diarize / whisper-cli: %s (CPU time %s)\n' "$ratio" "$cpu_ratio"
awk "BEGIN { exit !($ratio < 1.0) }" || { echo "diarization takes $ratio times the transcription's time (limit 1.0)" >&2; status=1; }
exit "$status"
