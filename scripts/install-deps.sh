#!/usr/bin/env bash
# Installs what building, testing and the console's screenshots need on
# Debian. Safe to run again: apt is only asked when a package is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-qpa-plugins
  libsystemd-dev dbus
  python3 python3-aiosmtpd iproute2
  fonts-ipafont-gothic xvfb xdotool scrot openbox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
