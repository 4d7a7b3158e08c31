#!/usr/bin/env bash
# Runs the monitoring service hx5agent in the foreground on a demo root and
# program folder inside the build tree, as a controller whose UPS is the
# simulator upssim on a pty mapped as COM1. Ctrl-C stops both (the service's
# stop takes a few seconds, as it ends its monitoring in order).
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
# Diagnostics of the demo go to a file beside it instead of syslog; COM1 is
# the simulator's pty.
ups="$root/run/ups"
mkdir -p "$root/run"
# A power failure that lasts shuts the "PC" down: the demo records the
# power-off in $demo/poweroff.log instead of switching anything off.
recorder="$demo/record-poweroff.sh"
printf '#!/bin/sh\necho "poweroff $(date)" >> "%s"\n' "$demo/poweroff.log" > "$recorder"
chmod 755 "$recorder"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\nEventLogFile=%s\nPowerOffCommand=%s\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts]\nCOM1=%s\n' \
  "$demo/diag.log" "$recorder" "$ups" > "$root/etc/halvo-nex/registry.ini"
if [ ! -f "$home/HX5Status.CFG" ]; then
  HX5_ROOT="$root" HX5_HOME="$home" "$build/bin/hx5data" make-config --role controller \
    --type 5 --port COM1 --group DEMO
fi

# Its own session, so Ctrl-C stops the service first and the UPS after it.
setsid "$build/bin/upssim" --link "$ups" --baud 2400 --offer 9600,38400 --log "$demo/ups-frames.log" \
  --control "$demo/ups.control" > /dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$ups" ] && break; sleep 0.1; done

echo "hx5agent runs on $root and $home; diagnostics in $demo/diag.log."
echo "The simulated UPS is on $ups (frames in $demo/ups-frames.log, scripted changes"
echo "through the control socket $demo/ups.control). Ctrl-C stops both."
HX5_ROOT="$root" HX5_HOME="$home" "$build/bin/hx5agent"
