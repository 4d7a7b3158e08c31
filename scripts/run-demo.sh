#!/usr/bin/env bash
# Runs the system on a demo root and program folder inside the build tree.
# Until the monitoring service exists this is hx5sysinfo, which prints what
# the system knows about its installation and host.
set -euo pipefail
build=${1:-build}
demo="$build/demo"
root="$demo/root"
home="$demo/home"

mkdir -p "$root/etc/halvo-nex" "$home"
if [ ! -f "$root/etc/services" ]; then
  printf 'hx5umb\t3068/udp\nhx5um\t3069/udp\n' > "$root/etc/services"
fi
if [ ! -f "$root/etc/os-release" ] && [ -f /etc/os-release ]; then
  cp /etc/os-release "$root/etc/os-release"
fi

HX5_ROOT="$PWD/$root" HX5_HOME="$PWD/$home" "$build/bin/hx5sysinfo"
