#!/usr/bin/env bash
# Installs what is missing, builds Morvane three ways and runs every test:
#   1. optimised build: all tests but those that need a JACK server;
#   2. Debug with AddressSanitizer and UndefinedBehaviorSanitizer: the same tests;
#   3. ThreadSanitizer: the tests labelled "threads" (code that two threads share);
#   4. a private JACK server with the dummy driver: the tests labelled "jack", in builds 1 and 2;
#   5. the libFuzzer targets, built with clang, about 20 seconds each (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() {  # build DIR cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

BUILD_TYPE=Release build build
BUILD_TYPE=Debug build build-asan -DMORVANE_SANITIZE=ON -DMORVANE_WITH_BENCH=OFF
BUILD_TYPE=Debug build build-tsan -DMORVANE_TSAN=ON -DMORVANE_WITH_BENCH=OFF -DMORVANE_WITH_UI=OFF

ctest --test-dir build -LE jack --output-on-failure -j "$jobs"
ctest --test-dir build-asan -LE jack --output-on-failure -j "$jobs"
ctest --test-dir build-tsan -L threads -LE jack --output-on-failure

export MORVANE_JACK_SERVER="morvane-ci-$$"
trap 'scripts/jack-server.sh stop' EXIT
eval "$(scripts/jack-server.sh start 256)"
ctest --test-dir build -L jack --output-on-failure
ctest --test-dir build-asan -L jack --output-on-failure

scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

scripts/package-test.sh build  # the Debian package of the first build, unpacked and run
