#!/usr/bin/env bash
# A long run through the real program, by default over a private JACK server (dummy driver, 256
# frames per period, 48 kHz): tools/midi_load sends COUNT mixed messages (1 % system exclusive
# of 8 to 4,000 bytes) at RATE per second into Morvane's two inputs and checks, byte for byte,
# what its two outputs send back; Morvane runs offscreen (MORVANE_MIDI=jack, the window's own
# buffers) with the lines its log adds about loss echoed by tools/morvane_log_echo. Prints: the
# routed messages lost (target 0), the messages the log reported lost (the monitor shows no
# line for them) and its lines saying so, the program's resident memory when the load starts
# and when it ends, and its CPU time per 1,000 messages. Figures only: nothing is asserted. Not
# part of the test command: 10,000,000 messages take about nine minutes.
# With alsa as the MIDI system, the same on the ALSA sequencer (MORVANE_MIDI=alsa) with
# tools/alsa_midi_load; where the machine has no sequencer, in the QEMU guest (give it the time
# of the run: ALSA_VM_TIMEOUT):
#   scripts/alsa-vm.sh bench/soak.sh build 100000 5000 alsa
#   bench/soak.sh [build-dir] [count] [rate] [jack|alsa]   (default: build 10000000 20000 jack)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
count="${2:-10000000}"
rate="${3:-20000}"
system="${4:-jack}"
. bench/load_run.sh
start_load_run soak "$count:$rate:10"
children+=($program)

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$program/status"; }            # KiB
cpu() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }                # clock ticks
read -r line <&3                                                         # "phase 1 start ..."
rss0=$(rss)
cpu0=$(cpu)
start=$(date +%s.%N)
read -r figures <&3                                                      # the phase's figures
rss1=$(rss)
cpu1=$(cpu)
end=$(date +%s.%N)
wait "$load" || true
sleep 0.5
ticks=$(getconf CLK_TCK)
echo "$figures"
lost=$(sed -n 's/.*not received intact \([0-9,]*\);.*/\1/p' <<<"$figures" | tr -d ,)
logged=$(grep -c ' lost$' "$work/log.txt" || true)
reported=$({ grep ' lost$' "$work/log.txt" || true; } |
  sed -n 's/.*: \([0-9,]*\) messages\{0,1\} lost$/\1/p' | tr -d , | awk '{ n += $1 } END { print n + 0 }')
awk -v count="$count" -v rate="$rate" -v lost="${lost:-?}" -v reported="$reported" \
  -v logged="$logged" -v rss0="$rss0" -v rss1="$rss1" -v cpu0="$cpu0" -v cpu1="$cpu1" \
  -v ticks="$ticks" -v start="$start" -v end="$end" 'BEGIN {
    printf "%d mixed messages at %d/s (1 %% sysex), %.0f s:\n", count, rate, end - start
    printf "  routed messages lost: %s (target 0)\n", lost
    printf "  messages the log reported lost: %d, in %d lines\n", reported, logged
    printf "  resident memory: %.1f MiB at the start, %.1f MiB at the end\n", rss0 / 1024, rss1 / 1024
    printf "  CPU: %.1f s in all, %.3f ms per 1,000 messages\n", (cpu1 - cpu0) / ticks,
      (cpu1 - cpu0) / ticks * 1000 / (count / 1000)
  }'
