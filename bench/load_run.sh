#!/usr/bin/env bash
# Sourced by the load benchmarks (bench/sysex_load.sh, bench/soak.sh): a private JACK server
# (dummy driver, 256 frames per period, 48 kHz), tools/midi_load as the keyboard and the
# receiver, and the program between them (offscreen, MORVANE_MIDI=jack, a settings file naming
# midi_load's ports), its log echoed by tools/morvane_log_echo into $work/log.txt.
#   start_load_run TAG LOADGEN-ARGUMENT...
# sets work (a scratch folder, removed at exit unless KEEP is set), load (midi_load's pid),
# name (its JACK client) and program (the program's pid); file descriptor 3 reads what
# midi_load prints after "ready". Expects $build.

start_load_run() {
  local tag=$1
  shift
  for tool in tools/midi_load tools/morvane_log_echo; do
    [ -x "$build/$tool" ] || { echo "missing $build/$tool: build the tools first" >&2; exit 2; }
  done
  work="$(mktemp -d)"
  children=()
  export JACK_NO_START_SERVER=1
  export MORVANE_JACK_SERVER="morvane-$tag-$$"
  trap load_run_cleanup EXIT
  eval "$(scripts/jack-server.sh start 256)"

  mkfifo "$work/load.out"
  "$build/tools/midi_load" LOADGEN "$@" >"$work/load.out" &
  children+=($!)
  load=$!
  exec 3<"$work/load.out"
  local ready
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
  program=$!
}

load_run_cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/jack-server.sh stop >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] && echo "output in $work" >&2 || rm -rf "$work"
}
