#!/usr/bin/env bash
# How often the program's main thread wakes up while nothing happens: the real program
# (offscreen) with both pairs open on two test peers (a keyboard "KESTRA" and a receiver "KES",
# tools/kestra_peer on JACK, tools/alsa_kestra_peer on ALSA), left alone for a while; the main
# thread's voluntary context switches (/proc/PID/task/PID/status) over that time, per second,
# and the whole process's. Figures only: nothing is asserted.
#   bench/idle_wakeups.sh [build-dir] [jack|alsa] [seconds]
# jack (default): on a private jackd2 server (dummy driver, 256 frames at 48 kHz).
# alsa: on the ALSA sequencer of this machine; where there is none, in the QEMU guest:
#   scripts/alsa-vm.sh bench/idle_wakeups.sh build alsa
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
system="${2:-jack}"
seconds="${3:-10}"
program="$build/morvane"
peer="$build/tools/kestra_peer"
[ "$system" = alsa ] && peer="$build/tools/alsa_kestra_peer"
for tool in "$program" "$peer"; do
  [ -x "$tool" ] || { echo "missing $tool: build it first" >&2; exit 2; }
done

work="$(mktemp -d)"
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$system" = jack ] && scripts/jack-server.sh stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$system" = jack ]; then
  export JACK_NO_START_SERVER=1 MORVANE_JACK_SERVER="morvane-idle-$$"
  eval "$(scripts/jack-server.sh start 256)"
fi

# The peers wait on their standard input, kept open by a pipe that nobody writes to. They are
# this shell's own children: a peer ends with its parent.
mkfifo "$work/keep"
exec 3<>"$work/keep"
for name in KESTRA KES; do
  "$peer" "$name" <&3 >"$work/$name.out" &
  children+=($!)
done
ready_name() {  # ready_name NAME: the name the MIDI system gave that peer, once it is ready
  for _ in $(seq 100); do
    if read -r ready name <"$work/$1.out" 2>/dev/null && [ "$ready" = ready ]; then
      echo "$name"
      return
    fi
    sleep 0.1
  done
  echo "the peer $1 did not start" >&2
  return 1
}
keyboard="$(ready_name KESTRA)"
receiver="$(ready_name KES)"

cat >"$work/Morvane.ini" <<INI
[Morvane]
MIDIIN1=$keyboard:out 1
MIDIIN2=$keyboard:out 2
MIDIOUT1=$receiver:in 1
MIDIOUT2=$receiver:in 2
INI
XDG_CONFIG_HOME="$work" MORVANE_MIDI="$system" QT_QPA_PLATFORM=offscreen \
  "$program" >"$work/morvane.out" 2>&1 &
pid=$!
children+=($pid)
sleep 3  # started, the pairs open, the one-second start-up timer done
kill -0 "$pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/morvane.out" >&2; exit 1; }

switches() {  # switches TASK-STATUS-FILE...: the sum of their voluntary context switches
  awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }' "$@"
}
main0=$(switches "/proc/$pid/task/$pid/status")
all0=$(switches /proc/"$pid"/task/*/status)
sleep "$seconds"
main1=$(switches "/proc/$pid/task/$pid/status")
all1=$(switches /proc/"$pid"/task/*/status)
kill -0 "$pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/morvane.out" >&2; exit 1; }
threads=$(ls /proc/"$pid"/task | wc -l)
awk -v s="$seconds" -v m=$((main1 - main0)) -v a=$((all1 - all0)) -v t="$threads" \
  -v sys="$system" 'BEGIN {
    printf "%s, both pairs open, idle for %d s:\n", sys, s
    printf "  main thread: %d wake-ups, %.1f per second\n", m, m / s
    printf "  whole process (%d threads): %d wake-ups, %.1f per second\n", t, a, a / s
  }'
