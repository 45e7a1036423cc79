#!/usr/bin/env bash
# Starts or stops a private JACK server with the dummy driver, under its own server name so
# that it never touches a user's server.
#   scripts/jack-server.sh start [frames]   prints the export line for JACK_DEFAULT_SERVER
#   scripts/jack-server.sh stop
#   scripts/jack-server.sh kill             ends the server at once (SIGKILL), as a crash would
# MORVANE_JACK_SERVER names the server (and keeps servers of different names apart).
# The server runs with real-time scheduling where it may (as root, or with the rights for it),
# otherwise without; and synchronously: each period waits for every client to finish, so that
# on a busy machine a late client delays the (dummy) clock instead of losing that period's
# MIDI. MORVANE_JACK_ASYNC=1 gives JACK's usual asynchronous mode (for latency figures).
set -euo pipefail
name="${MORVANE_JACK_SERVER:-morvane-test-$$}"
state="${TMPDIR:-/tmp}/morvane-jack-server${MORVANE_JACK_SERVER:+-$MORVANE_JACK_SERVER}"

launch() {  # launch scheduling-options...: starts jackd, true once it answers
  local mode=(-S)
  [ "${MORVANE_JACK_ASYNC:-0}" = 1 ] && mode=()
  jackd "$@" "${mode[@]}" -n "$name" -d dummy -r 48000 -p "$frames" -C 0 -P 0 >"${state}.log" 2>&1 &
  echo "$! $name" >"$state"
  JACK_DEFAULT_SERVER="$name" timeout 10 jack_wait -w -s "$name" >/dev/null 2>&1
}

case "${1:-}" in
  start)
    frames="${2:-256}"
    [ -f "$state" ] && "$0" stop || true
    export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    if ! launch --realtime -P 70; then
      "$0" stop
      if ! launch --no-realtime; then
        echo "JACK server did not start:" >&2
        cat "${state}.log" >&2
        exit 1
      fi
    fi
    echo "export JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1"
    ;;
  stop|kill)
    if [ -f "$state" ]; then
      read -r pid _ <"$state"
      signal=TERM
      [ "$1" = kill ] && signal=KILL
      kill -s "$signal" "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$state"
    fi
    ;;
  *) echo "usage: $0 start [frames] | stop | kill" >&2; exit 2 ;;
esac
