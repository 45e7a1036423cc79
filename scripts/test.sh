#!/usr/bin/env bash
# Installs what is missing, builds Morvane three ways and runs every test:
#   1. optimised build: all tests but those that need a JACK server;
#   2. Debug with AddressSanitizer and UndefinedBehaviorSanitizer: the same tests;
#   3. ThreadSanitizer: the tests labelled "threads" (code that two threads share);
#   4. a private JACK server with the dummy driver: the tests labelled "jack", in builds 1 and 2
#      (where libjack is PipeWire's, jackd cannot run: there a private PipeWire serves instead);
#   5. a private headless PipeWire: the tests labelled "jack" and the demo, in build 1;
#   6. the ALSA sequencer of a real kernel in a small virtual machine: the tests labelled
#      "alsa", in build 1;
#   7. the libFuzzer targets, built with clang, about 20 seconds each (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Where the time goes: each stage says when it starts, counted from the script's start.
stage() {
  echo "== test.sh: $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"
}

build() {  # build DIR cmake-args...
  stage "building $1"
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

BUILD_TYPE=Release build build
BUILD_TYPE=Debug build build-asan -DMORVANE_SANITIZE=ON -DMORVANE_WITH_BENCH=OFF
BUILD_TYPE=Debug build build-tsan -DMORVANE_TSAN=ON -DMORVANE_WITH_BENCH=OFF -DMORVANE_WITH_UI=OFF

stage "unit tests"
ctest --test-dir build -LE jack --output-on-failure -j "$jobs"
ctest --test-dir build-asan -LE jack --output-on-failure -j "$jobs"
ctest --test-dir build-tsan -L threads -LE jack --output-on-failure

# --- JACK: jackd2's server, or PipeWire's where libjack is PipeWire's (a PipeWire desktop) ---
stage "JACK"
if ldd build/tests/realmidi_jack_test | grep -q 'pipewire-0.3/jack/libjack'; then
  # jackd cannot start here: build 2 under PipeWire too (build 1 follows below).
  PW_RUN_FIX_MIDI=0 scripts/pipewire-run.sh ctest --test-dir build-asan -L jack --output-on-failure
else
  export MORVANE_JACK_SERVER="morvane-ci-$$"
  trap 'scripts/jack-server.sh stop' EXIT
  eval "$(scripts/jack-server.sh start 256)"
  ctest --test-dir build -L jack --output-on-failure
  ctest --test-dir build-asan -L jack --output-on-failure
  scripts/jack-server.sh stop
  unset JACK_DEFAULT_SERVER
fi

# --- PipeWire's JACK: the JACK tests and the demo under a private headless PipeWire ----------
# The tests compare bytes exactly, so PipeWire's rewrite of a Note On of velocity 0 into a Note
# Off of velocity 64 (jack.fix-midi-events, on by default) is turned off for them; the demo runs
# with PipeWire's defaults, as on a desktop.
stage "PipeWire"
PW_RUN_FIX_MIDI=0 scripts/pipewire-run.sh ctest --test-dir build -L jack --output-on-failure
scripts/pipewire-run.sh build/tools/morvane_demo build/morvane-pipewire.png build/demo-settings-pipewire

# --- ALSA: a real kernel's sequencer in a small virtual machine (scripts/alsa-vm.sh) ---------
stage "ALSA guest"
scripts/alsa-vm.sh ctest --test-dir build -L alsa --output-on-failure

# --- Fuzzing: each libFuzzer target for a short while --------------------------------------
stage "fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

stage "package"
scripts/package-test.sh build  # the Debian package of the first build, unpacked and run
stage "all passed"
