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
for tool in tools/midi_load tools/morvane_log_echo; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool: build the tools first" >&2; exit 2; }
done

work="$(mktemp -d)"
children=()
export JACK_NO_START_SERVER=1
export MORVANE_JACK_SERVER="morvane-load-$$"
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/jack-server.sh stop >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] && echo "output in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/jack-server.sh start 256)"

mkfifo "$work/load.out"
"$build/tools/midi_load" LOADGEN "${phases[@]}" >"$work/load.out" &
children+=($!)
load=$!
exec 3<"$work/load.out"
read -r ready name <&3
[ "$ready" = ready ] || { echo "midi_load did not start" >&2; exit 1; }

cat >"$work/Morvane.ini" <<INI
[Morvane]
MIDIIN1=$name:out 1
MIDIIN2=$name:out 2
MIDIOUT1=$name:in 1
MIDIOUT2=$name:in 2
INI
XDG_CONFIG_HOME="$work" MORVANE_MIDI=jack QT_QPA_PLATFORM=offscreen \
  "$build/tools/morvane_log_echo" >"$work/log.txt" 2>"$work/morvane.err" &
children+=($!)

cat <&3 >"$work/figures.txt"
wait "$load" || true
sleep 0.5
kill "${children[-1]}" 2>/dev/null || true
grep -v ' start ' "$work/figures.txt" || true
awk '/ start /{ print "phase " $2 " began at " $4 }' "$work/figures.txt"
echo "log lines about loss (monotonic seconds):"
cat "$work/log.txt"
