#!/usr/bin/env bash
# Round-trip MIDI latency over JACK at 64 and 256 frames per period, on a private jackd2 server
# with the dummy driver and on a private headless PipeWire through PipeWire's own libjack
# (scripts/pipewire-run.sh, the graph driven by its dummy driver at the same quantum), measured
# by jack_midi_latency_test (from jackd2) through
#   1. jack_direct_passthrough: a pass-through inside JACK's process callback, the floor that
#      the server itself sets;
#   2. midi_passthrough: Morvane's components routed on the main thread (TMidiInput, TakeEvent,
#      TMidiOutput::SendEvent);
#   3. the program itself (offscreen, MORVANE_MIDI=jack, a settings file naming the test's
#      relays before the test as pair 1), which routes each pair directly in JACK's process
#      callback while its window logs every message; pair 2 joins a jack_direct_passthrough,
#      idle.
# Prints p50, p99 and the largest latency in milliseconds and in periods, and what the program
# adds to the callback floor at p99, in periods. Figures only: nothing is asserted.
#   bench/jack_latency.sh [build-dir] [samples] [servers]
#       defaults: build, 2000, "jackd pipewire" (either alone is fine); BENCH_FRAMES="64 256"
#       chooses the periods; BENCH_CALIBRATED=1 adds the components routed directly in the
#       process callback through a route filter with a calibration table (midi_passthrough
#       --direct-calibrated), and gives the program's input 1 a stored calibration
set -euo pipefail
cd "$(dirname "$0")/.."
# scripts/pipewire-run.sh runs this script again with --on-this-server to measure on its server.
here_frames="" here_label=""
if [ "${1:-}" = --on-this-server ]; then
  here_frames="$4" here_label="$5"
  shift
fi
build="${1:-build}"
samples="${2:-2000}"
servers="${3:-jackd pipewire}"
tools="$build/tools"
for tool in jack_direct_passthrough midi_passthrough; do
  [ -x "$tools/$tool" ] || { echo "missing $tools/$tool: build the tools first" >&2; exit 2; }
done
[ -x "$build/morvane" ] || { echo "missing $build/morvane: build the program first" >&2; exit 2; }
command -v jack_midi_latency_test >/dev/null || { echo "jack_midi_latency_test missing (jackd2)" >&2; exit 2; }

work="$(mktemp -d)"
children=()
# The server waits for its clients each period (see scripts/jack-server.sh): on a busy machine
# a late period then delays the clock instead of dropping a message, which would end the
# measurement (jack_midi_latency_test waits for each message to come back).
export JACK_NO_START_SERVER=1
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${MORVANE_JACK_SERVER:-}" ]; then scripts/jack-server.sh stop >/dev/null 2>&1 || true; fi
  [ -n "${KEEP:-}" ] && echo "reports in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

wait_for_port() {  # wait_for_port NAME: until the server lists the port (10 s at most)
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.1; done
  echo "port $1 did not appear" >&2
  return 1
}

# Reads jack_midi_latency_test's report and prints "p50 p99 max" in ms from its latency plot
# (bins of 0.1 ms; a "> x ms" bin holds what lies beyond the plot, so its maximum is "> x").
# Leaves the p99 in periods in REPORT.p99 ("?" when beyond the plot or missing).
summarise() {  # summarise REPORT PERIOD_MS LABEL
  echo "?" >"$1.p99"
  awk -v period="$2" -v label="$3" -v p99file="$1.p99" '
    /^Latency Plot:/ { plot = 1; next }
    plot && /^ *[0-9.]+ - [0-9.]+ ms: [0-9]+/ {
      split($0, f, /[ -]+|ms: /); lo = $1; hi = $3; n = $NF
      bins[++count] = hi; counts[count] = n; total += n; next }
    plot && /^ *> [0-9.]+ ms: [0-9]+/ { over = $NF; overAt = $2; total += over; next }
    plot && NF == 0 { plot = 0 }
    /^Xruns:/ { xruns = $2 }
    /^Messages received:/ { received = $3 }
    function at(q,   need, seen, i) {
      need = q * total; seen = 0
      for (i = 1; i <= count; ++i) { seen += counts[i]; if (seen >= need) return bins[i] }
      return "> " overAt
    }
    function show(v) { return v ~ />/ ? sprintf("%9s", v) : sprintf("%9.2f", v) }
    function periods(v) { return v ~ />/ ? sprintf("%8s", "> " sprintf("%.1f", substr(v, 3) / period)) : sprintf("%8.2f", v / period) }
    END {
      if (total == 0) {
        printf "%-28s no figures: %d messages came back, %d xruns\n", label, received, xruns; exit }
      p50 = at(0.50); p99 = at(0.99); mx = over > 0 ? "> " overAt : bins[count]
      if (p99 !~ />/) printf "%.4f\n", p99 / period > p99file
      printf "%-28s %s %s %s   %s %s %s   %6d %5d\n", label, show(p50), show(p99), show(mx),
        periods(p50), periods(p99), periods(mx), received, xruns
    }' "$1"
}

# measure FRAMES LABEL: both pass-throughs on the server that the JACK variables name.
measure() {
  local frames=$1 label=$2 tester
  period_ms=$(awk -v f="$frames" 'BEGIN { printf "%.4f", f * 1000 / 48000 }')

  "$tools/jack_direct_passthrough" >/dev/null &
  children+=($!)
  wait_for_port direct_passthrough:out
  timeout 300 jack_midi_latency_test -s "$samples" direct_passthrough:in direct_passthrough:out \
    >"$work/direct-$frames.txt" 2>&1 || true
  kill "${children[-1]}"; wait "${children[-1]}" 2>/dev/null || true

  timeout 300 jack_midi_latency_test -s "$samples" >"$work/ours-$frames.txt" 2>&1 &
  tester=$!
  children+=($tester)
  wait_for_port jack_midi_latency_test:out
  MORVANE_MIDI=jack "$tools/midi_passthrough" jack_midi_latency_test:out jack_midi_latency_test:in \
    >/dev/null &
  children+=($!)
  wait "$tester" || true
  kill "${children[-1]}"; wait "${children[-1]}" 2>/dev/null || true

  [ "${BENCH_CALIBRATED:-0}" = 1 ] && measure_calibrated "$frames"
  measure_program "$frames"

  summarise "$work/direct-$frames.txt" "$period_ms" "$frames $label callback"
  summarise "$work/ours-$frames.txt" "$period_ms" "$frames $label components"
  [ "${BENCH_CALIBRATED:-0}" = 1 ] &&
    summarise "$work/calibrated-$frames.txt" "$period_ms" "$frames $label calibrated"
  summarise "$work/program-$frames.txt" "$period_ms" "$frames $label program"
  [ "${BENCH_CALIBRATED:-0}" = 1 ] &&
    added "$work/direct-$frames.txt.p99" "$work/calibrated-$frames.txt.p99" \
      "$frames $label calibrated"
  added "$work/direct-$frames.txt.p99" "$work/program-$frames.txt.p99" "$frames $label program"
}

# measure_program FRAMES: the round trip through the real program, its window offscreen. The
# program's pair 1 joins two relays (pass-throughs inside their own process callbacks, which
# JACK runs in the same period as the program's) that exist before it starts; the test joins
# them only once the program has settled, since its start-up opens the devices twice (a message
# on its way then would be lost, and the test ends at the first one lost).
measure_program() {
  local frames=$1 tester program relay_in relay_out idle config="$work/config-$1"
  "$tools/jack_direct_passthrough" --name bench_relay_in >/dev/null &
  relay_in=$!
  "$tools/jack_direct_passthrough" --name bench_relay_out >/dev/null &
  relay_out=$!
  "$tools/jack_direct_passthrough" >/dev/null &
  idle=$!
  children+=($relay_in $relay_out $idle)
  wait_for_port bench_relay_in:out
  wait_for_port bench_relay_out:out
  wait_for_port direct_passthrough:out
  mkdir -p "$config"
  cat >"$config/Morvane.ini" <<INI
[Morvane]
MIDIIN1=bench_relay_in:out
MIDIOUT1=bench_relay_out:in
MIDIIN2=direct_passthrough:out
MIDIOUT2=direct_passthrough:in
INI
  if [ "${BENCH_CALIBRATED:-0}" = 1 ]; then
    cat >>"$config/Morvane.ini" <<INI
[Calibration bench_relay_in:out]
version=1
curve=1:1 32:24 64:54 96:90 127:127
trims=64:+5
INI
  fi
  XDG_CONFIG_HOME="$config" MORVANE_MIDI=jack QT_QPA_PLATFORM=offscreen "$build/morvane" \
    >"$work/program-$frames.log" 2>&1 &
  program=$!
  children+=($program)
  wait_for_port "Morvane:out bench_relay_out:in"
  sleep 2
  timeout 300 jack_midi_latency_test -s "$samples" bench_relay_in:in bench_relay_out:out \
    >"$work/program-$frames.txt" 2>&1 || true
  stop "$program"
  stop "$idle"
  stop "$relay_out"
  stop "$relay_in"
}

# measure_calibrated FRAMES: the components routed directly in the process callback through a
# route filter with a calibration table (midi_passthrough --direct-calibrated), joined to the
# test through the same two relays as the program, once settled, for the same reason.
measure_calibrated() {
  local frames=$1 tester passthrough relay_in relay_out
  "$tools/jack_direct_passthrough" --name bench_relay_in >/dev/null &
  relay_in=$!
  "$tools/jack_direct_passthrough" --name bench_relay_out >/dev/null &
  relay_out=$!
  children+=($relay_in $relay_out)
  wait_for_port bench_relay_in:out
  wait_for_port bench_relay_out:out
  MORVANE_MIDI=jack "$tools/midi_passthrough" --direct-calibrated bench_relay_in:out \
    bench_relay_out:in >/dev/null &
  passthrough=$!
  children+=($passthrough)
  wait_for_port "Morvane:out bench_relay_out:in"
  sleep 2
  timeout 300 jack_midi_latency_test -s "$samples" bench_relay_in:in bench_relay_out:out \
    >"$work/calibrated-$frames.txt" 2>&1 || true
  stop "$passthrough"
  stop "$relay_out"
  stop "$relay_in"
}

stop() {  # stop PID: asks it to end, and ends it after a second
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 10); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# added FLOOR.p99 OURS.p99 LABEL: what the program adds to the floor at p99, in periods.
added() {
  local floor ours
  floor=$(cat "$1") ours=$(cat "$2")
  if [ "$floor" = "?" ] || [ "$ours" = "?" ]; then
    printf "%-28s p99 added: unknown (beyond the plot)\n" "$3"
  else
    awk -v f="$floor" -v o="$ours" -v l="$3" 'BEGIN { printf "%-28s p99 added: %.2f periods\n", l, o - f }'
  fi
}

if [ -n "$here_frames" ]; then
  measure "$here_frames" "$here_label"
  exit 0
fi

printf "%-28s %9s %9s %9s   %8s %8s %8s   %6s %5s\n" "pass-through" "p50 ms" "p99 ms" "max ms" \
  "p50 per" "p99 per" "max per" "msgs" "xruns"
for server in $servers; do
  for frames in ${BENCH_FRAMES:-64 256}; do
    case "$server" in
      jackd)
        export MORVANE_JACK_SERVER="morvane-bench-$$-$frames"
        eval "$(scripts/jack-server.sh start "$frames")"
        measure "$frames" "frames: JACK"
        scripts/jack-server.sh stop
        rm -f "${TMPDIR:-/tmp}/morvane-jack-server-$MORVANE_JACK_SERVER.log"
        unset JACK_DEFAULT_SERVER
        ;;
      pipewire)
        # Bytes exactly as sent (the latency test checks what comes back).
        PW_RUN_QUANTUM="$frames" PW_RUN_FIX_MIDI=0 scripts/pipewire-run.sh "$0" --on-this-server \
          "$build" "$samples" "$frames" "frames: PipeWire" 2> >(grep -v '^pipewire-run:' >&2)
        ;;
      *) echo "unknown server $server (jackd or pipewire)" >&2; exit 2 ;;
    esac
  done
done
