#!/usr/bin/env bash
# Builds the Debian package from a build folder (default: build, configured as Release when it is
# not there yet), unpacks it into a scratch root (no install on the machine itself) and checks the
# installed program as a desktop would start it:
#   - the package's dependencies were derived, its version is the project's;
#   - lintian finds no error and no warning (informational tags are allowed);
#   - the menu entry and the autostart entry are valid desktop entries, the icon is there in
#     every size, each file of its size;
#   - the AppStream file passes appstreamcli, its id names the menu entry, its release is the
#     project's version; the changelog's entry is that version too;
#   - man shows the installed manual page without a warning, and finds it by name;
#   - --help, --version, --list-devices and a wrong option answer as they should, without a
#     display;
#   - the program shows its window offscreen on virtual MIDI devices and SIGTERM closes it like
#     the close button: exit code 0 and the settings saved.
#   scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
started=$SECONDS

fail() { echo "package test: $*" >&2; exit 1; }

# The checkers this test runs, installed when missing (CI starts from a fresh machine).
checkers=(lintian appstream man-db)
missing=()
for p in "${checkers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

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
release_date=$(sed -n 's/^set(MORVANE_RELEASE_DATE \([0-9-]*\))$/\1/p' CMakeLists.txt)
app_id=$(sed -n 's/^set(MORVANE_APP_ID \([a-z.]*\))$/\1/p' CMakeLists.txt)
[ -n "$release_date" ] && [ -n "$app_id" ] || fail "no release date or id in CMakeLists.txt"

# lintian: informational tags pass (pedantic and experimental ones are not shown); an error or
# a warning fails. It says so when it runs as root, which is no finding.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 ||
  { cat "$scratch/lintian" >&2; fail "lintian found errors or warnings"; }
grep -v '^running with root privileges' "$scratch/lintian" || true

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/morvane
[ -x "$program" ] || fail "no $program"
menu_entry=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$menu_entry" || fail "invalid menu entry"
grep -qx 'Exec=morvane' "$menu_entry" || fail "the menu entry does not start morvane"

# The AppStream file: valid without the network, naming the menu entry, this release.
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "invalid AppStream file"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the AppStream id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the AppStream file does not name the menu entry"
grep -q "<release version=\"$project_version\" date=\"$release_date\"/>" "$metainfo" ||
  fail "the AppStream release is not $project_version of $release_date"
grep -q '<screenshot type="default">' "$metainfo" || fail "no screenshot in the AppStream file"

# The changelog: Debian's format, its entry this version.
gzip -dc "$root/usr/share/doc/morvane/changelog.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$changelog_version" = "$project_version" ] ||
  fail "the changelog's entry is $changelog_version, the project's version $project_version"

# The manual page: shown without a warning from its file, found by name where the package put
# it, and of this version.
man_page=$root/usr/share/man/man1/morvane.1.gz
shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>"$scratch/man-warnings") ||
  fail "man -l failed: $(cat "$scratch/man-warnings")"
[ ! -s "$scratch/man-warnings" ] || fail "man -l warned: $(cat "$scratch/man-warnings")"
for part in NAME SYNOPSIS OPTIONS --list-devices FILES ENVIRONMENT SIGNALS "EXIT STATUS" \
  "Morvane $project_version"; do
  grep -qF -- "$part" <<<"$shown" || fail "the manual page lacks \"$part\""
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -M "$root/usr/share/man" morvane 2>/dev/null | grep -q -- '--list-devices' ||
  fail "man does not find morvane in the package's manual pages"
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
# The devices that the virtual system above has, one per line with its client.
listed=$(QT_QPA_PLATFORM=none "$program" --list-devices) || fail "--list-devices failed"
[ "$listed" = "$(printf 'MIDI system: Virtual\ninput\tKESTRA\tclient KESTRA\ninput\tMIDIIN2 (KESTRA)\tclient MIDIIN2 (KESTRA)\noutput\tKES\tclient KES\noutput\tKES 2\tclient KES 2')" ] ||
  fail "--list-devices said: $listed"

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
