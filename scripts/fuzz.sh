#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while: first over the inputs
# that once crashed it (tests/fuzz/regressions/NAME), then fuzzing from its seed corpus
# (tests/fuzz/corpus/NAME). New inputs that the run finds go to a scratch folder, so the
# repository's corpus changes only when someone copies an input in on purpose.
#   scripts/fuzz.sh [SECONDS] [NAME...]   (default: 20 seconds each, every target)
# A crash leaves its input in build-fuzz/crashes/NAME/; copy it to tests/fuzz/regressions/NAME/
# once fixed, so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(byte_parser monitor_line port_naming settings_file calibration_section
  route_state)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The settings target writes a file per input: in memory, its fsync costs nothing.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DMORVANE_FUZZ=ON \
  -DMORVANE_WITH_UI=OFF -DMORVANE_WITH_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

for name in "${targets[@]}"; do
  fuzzer=build-fuzz/tests/fuzz/fuzz_$name
  regressions=tests/fuzz/regressions/$name
  if compgen -G "$regressions/*" >/dev/null; then
    echo "== $name: replaying $(ls "$regressions" | wc -l) regression inputs"
    "$fuzzer" "$regressions"/* 2>&1 | tail -n 3
  fi
  scratch=build-fuzz/corpus/$name
  crashes=build-fuzz/crashes/$name
  mkdir -p "$scratch" "$crashes"
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  echo "== $name: fuzzing for $seconds s"
  # grep only trims the log; the fuzzer's own exit code decides. (Read where the pipeline ends:
  # behind "|| true" PIPESTATUS would be true's, and a crash would pass.)
  set +e
  "$fuzzer" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch" "tests/fuzz/corpus/$name" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|Done)|ERROR|crash'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || { echo "fuzz_$name failed: see $crashes"; exit 1; }
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
