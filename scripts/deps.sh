#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Morvane need, if missing.
set -euo pipefail
# fonts-liberation gives Qt's offscreen platform a font to draw the window's text with;
# clang-format is the project's formatter (.clang-format).
packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev libjack-jackd2-dev
  libasound2-dev jackd2 qt6-base-dev fonts-liberation clang-format clang libclang-rt-14-dev
  alsa-utils desktop-file-utils dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  # jackd2 asks whether to enable real-time scheduling; answer for it.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
