#!/usr/bin/env bash
# Builds the Debian package from a build folder (default: build, configured as Release when it is
# not there yet), unpacks it into a scratch root (no install on the machine itself) and checks the
# installed program as a desktop would start it:
#   - the package's dependencies were derived, its version is the project's;
#   - the menu entry and the autostart entry are valid desktop entries, the icon is there in
#     every size, each file of its size;
#   - --help, --version and a wrong option answer as they should, without a display;
#   - the program shows its window offscreen on virtual MIDI devices and SIGTERM closes it like
#     the close button: exit code 0 and the settings saved.
#   scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
started=$SECONDS

fail() { echo "package test: $*" >&2; exit 1; }

if [ ! -f "$build/CPackConfig.cmake" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$build"/packages/morvane_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in $build/packages, found ${#debs[@]}"
deb=${debs[0]}

scratch=$(mktemp -d)
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The package: derived dependencies (the MIDI and window libraries among them), the version.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libasound2 libjack libqt6widgets6 libstdc++6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$project_version" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version), project version $project_version"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/morvane
[ -x "$program" ] || fail "no $program"
desktop-file-validate "$root/usr/share/applications/morvane.desktop" ||
  fail "invalid menu entry"
grep -qx 'Exec=morvane' "$root/usr/share/applications/morvane.desktop" ||
  fail "the menu entry does not start morvane"
icons=("$root"/usr/share/icons/hicolor/*/apps/morvane.png)
[ ${#icons[@]} -ge 1 ] || fail "no icon"
for icon in "${icons[@]}"; do
  size=$(basename "$(dirname "$(dirname "$icon")")")  # 48x48
  file -b "$icon" | grep -q "^PNG image data, ${size%x*} x ${size#*x}," ||
    fail "$icon: $(file -b "$icon")"
done
[ -f "$root/usr/share/icons/hicolor/48x48/apps/morvane.png" ] || fail "no 48x48 icon"

# Everything from here runs the installed program with a scratch configuration folder.
export XDG_CONFIG_HOME=$scratch/config
export MORVANE_MIDI=virtual
export MORVANE_VIRTUAL_INPUTS="KESTRA,MIDIIN2 (KESTRA)"
export MORVANE_VIRTUAL_OUTPUTS="KES,KES 2"

# Without a display (a platform that does not exist would stop Qt at once): answered all the same.
[ "$(QT_QPA_PLATFORM=none "$program" --version)" = "Morvane $project_version" ] ||
  fail "--version does not say $project_version"
QT_QPA_PLATFORM=none "$program" --help | grep -q '^Usage: morvane' || fail "--help"
status=0
QT_QPA_PLATFORM=none "$program" --no-such-option 2>"$scratch/err" >/dev/null || status=$?
[ $status -eq 2 ] && grep -q '^Usage: morvane' "$scratch/err" || fail "a wrong option: exit $status"

# The autostart entry: valid, starting the installed program by its path; then removed.
QT_QPA_PLATFORM=none "$program" --autostart on >/dev/null || fail "--autostart on"
entry=$XDG_CONFIG_HOME/autostart/morvane.desktop
desktop-file-validate "$entry" || fail "invalid autostart entry"
grep -qxF "Exec=$(readlink -f "$program")" "$entry" || fail "autostart Exec: $(grep Exec "$entry")"
QT_QPA_PLATFORM=none "$program" --autostart off >/dev/null || fail "--autostart off"
[ ! -e "$entry" ] || fail "--autostart off left $entry"
[ ! -e "$XDG_CONFIG_HOME/Morvane.ini" ] || fail "a command-line answer touched the settings"

# The window, offscreen: once the program takes the signals that ask it to end, and its start-up
# has had time to show the window and open the devices, SIGTERM closes it as the close button does.
QT_QPA_PLATFORM=offscreen "$program" >"$scratch/out" 2>&1 &
program_pid=$!
# (SIGTERM only: a background job starts with SIGINT ignored, and the program leaves it so.)
catches_sigterm() {  # bit 14 of the caught mask
  local mask
  mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$program_pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask & 0x4000) != 0 ))
}
for _ in $(seq 300); do catches_sigterm && break; sleep 0.1; done
catches_sigterm || fail "the program did not start: $(cat "$scratch/out")"
sleep 2
kill -TERM "$program_pid"
for _ in $(seq 200); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "still running 20 s after SIGTERM"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ $status -eq 0 ] || fail "exit code $status after SIGTERM: $(cat "$scratch/out")"
# Saved at the close with the devices that the start-up chose: the window was shown.
grep -qx 'MIDIIN1=KESTRA' "$XDG_CONFIG_HOME/Morvane.ini" ||
  fail "settings not saved at the close: $(cat "$XDG_CONFIG_HOME/Morvane.ini" 2>&1)"

echo "Package check passed in $((SECONDS - started)) s: $(basename "$deb")"
