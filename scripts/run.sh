#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it.
#
# With a display and a MIDI system (the ALSA sequencer, or a running JACK server) this is simply
# the program. Without them (a fresh server, CI) it runs the demo instead, and says so: a private
# JACK server with the dummy driver (a private PipeWire where libjack is PipeWire's), a demo
# keyboard ("KESTRA") that plays a short phrase, a demo receiver ("KES") that prints what
# arrives, and Morvane itself, offscreen, routing between them with a settings file of its own
# (build/demo-settings) that names those ports. Each message is printed as played and as
# received, side by side, and a screenshot of the window after the phrase goes to
# build/morvane.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
have_midi() {
  [ -c /dev/snd/seq ] && return 0
  JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1
}

if have_display && have_midi; then
  cmake --build build -j "$(nproc)" --target morvane
  exec build/morvane
fi

missing=()
have_display || missing+=("no display")
have_midi || missing+=("no MIDI system")
echo "Morvane: $(IFS=,; echo "${missing[*]}" | sed 's/,/ and /') here, so this runs the demo instead:"
echo "  a private JACK server with the dummy driver, a demo keyboard (KESTRA) that plays a short"
echo "  phrase, Morvane itself (offscreen) routing it, and a demo receiver (KES) printing what"
echo "  arrives. Run this on a desktop with a MIDI keyboard to get the program."
echo
cmake --build build -j "$(nproc)" --target morvane_demo >/dev/null

# Where libjack is PipeWire's (a PipeWire desktop), jackd cannot start: a private PipeWire
# serves the demo instead, out of the way of the user's own.
if ldd build/tools/morvane_demo | grep -q 'pipewire-0.3/jack/libjack'; then
  exec scripts/pipewire-run.sh build/tools/morvane_demo build/morvane.png build/demo-settings
fi
export MORVANE_JACK_SERVER="morvane-demo-$$"
trap 'scripts/jack-server.sh stop' EXIT
eval "$(scripts/jack-server.sh start 256)"
build/tools/morvane_demo build/morvane.png build/demo-settings
