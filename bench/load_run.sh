#!/usr/bin/env bash
# Sourced by the load benchmarks (bench/sysex_load.sh, bench/soak.sh): the load generator as
# the keyboard and the receiver, and the program between them (offscreen, a settings file
# naming the generator's ports), its log echoed by tools/morvane_log_echo into $work/log.txt.
# $system chooses the MIDI system: jack (default) runs a private JACK server (dummy driver, 256
# frames per period, 48 kHz) with tools/midi_load; alsa uses this machine's ALSA sequencer (in
# the QEMU guest: scripts/alsa-vm.sh) with tools/alsa_midi_load. The program runs with
# MORVANE_MIDI set to the same.
#   start_load_run TAG LOADGEN-ARGUMENT...
# sets work (a scratch folder, removed at exit unless KEEP is set), load (the generator's pid),
# name (its client) and program (the program's pid); file descriptor 3 reads what the
# generator prints after "ready". Expects $build.

start_load_run() {
  local tag=$1
  shift
  system="${system:-jack}"
  local generator
  case "$system" in
    jack) generator=tools/midi_load ;;
    alsa) generator=tools/alsa_midi_load ;;
    *) echo "unknown MIDI system $system: jack or alsa" >&2; exit 2 ;;
  esac
  for tool in "$generator" tools/morvane_log_echo; do
    [ -x "$build/$tool" ] || { echo "missing $build/$tool: build the tools first" >&2; exit 2; }
  done
  work="$(mktemp -d)"
  children=()
  trap load_run_cleanup EXIT
  if [ "$system" = jack ]; then
    export JACK_NO_START_SERVER=1
    export MORVANE_JACK_SERVER="morvane-$tag-$$"
    eval "$(scripts/jack-server.sh start 256)"
  fi

  mkfifo "$work/load.out"
  "$build/$generator" LOADGEN "$@" >"$work/load.out" &
  children+=($!)
  load=$!
  exec 3<"$work/load.out"
  local ready
  read -r ready name <&3
  [ "$ready" = ready ] || { echo "$generator did not start" >&2; exit 1; }

  cat >"$work/Morvane.ini" <<INI
[Morvane]
MIDIIN1=$name:out 1
MIDIIN2=$name:out 2
MIDIOUT1=$name:in 1
MIDIOUT2=$name:in 2
INI
  XDG_CONFIG_HOME="$work" MORVANE_MIDI="$system" QT_QPA_PLATFORM=offscreen \
    "$build/tools/morvane_log_echo" >"$work/log.txt" 2>"$work/morvane.err" &
  program=$!
}

load_run_cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ "$system" = jack ] && { scripts/jack-server.sh stop >/dev/null 2>&1 || true; }
  [ -n "${KEEP:-}" ] && echo "output in $work" >&2 || rm -rf "$work"
}
