#!/usr/bin/env bash
# Load through the real program over a private JACK server (dummy driver, 256 frames per period,
# 48 kHz): tools/midi_load sends on two ports into Morvane (offscreen, MORVANE_MIDI=jack, a
# settings file naming midi_load's ports) and checks what Morvane's two outputs send back; the
# program's log lines about lost messages are echoed by tools/morvane_log_echo. Prints what was
# sent, received intact, damaged and lost per phase, and what the log reported. Figures only:
# nothing is asserted.
#   bench/sysex_load.sh [build-dir] [phase...]     phase: count:msgs-per-second:sysex-per-mille
# Default phases: 1,000,000 mixed messages at 20,000/s with 1 % sysex of 8 to 4,000 bytes,
# then bursts of 200,000 short messages at 170,000/s and at 370,000/s.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(1000000:20000:10 200000:170000:0 200000:370000:0)
. bench/load_run.sh
start_load_run load "${phases[@]}"
children+=($program)

cat <&3 >"$work/figures.txt"
wait "$load" || true
sleep 0.5
kill "${children[-1]}" 2>/dev/null || true
grep -v ' start ' "$work/figures.txt" || true
awk '/ start /{ print "phase " $2 " began at " $4 }' "$work/figures.txt"
echo "log lines about loss (monotonic seconds):"
cat "$work/log.txt"
