#!/usr/bin/env bash
# Runs the monitoring service hx5agent in the foreground on a demo root and
# program folder inside the build tree. Ctrl-C stops it (the stop takes a
# few seconds, as the service ends its monitoring in order).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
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
# Diagnostics of the demo go to a file beside it instead of syslog.
if [ ! -f "$root/etc/halvo-nex/registry.ini" ]; then
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\nEventLogFile=%s\n' \
    "$demo/diag.log" > "$root/etc/halvo-nex/registry.ini"
fi

echo "hx5agent runs on $root and $home; diagnostics in $demo/diag.log. Ctrl-C stops it."
HX5_ROOT="$root" HX5_HOME="$home" exec "$build/bin/hx5agent"
