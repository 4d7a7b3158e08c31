#!/usr/bin/env bash
# The management console beside the demo's controller C: started while
# scripts/run-demo.sh runs, in C's network namespace with C's root and
# program folder, on the display of DISPLAY (or WAYLAND_DISPLAY).
#
#   scripts/demo-console.sh [BUILD]      (root, as the demo)
#
# Its lock and window socket go to C's root (run/user/<uid>/); it talks to
# C's service on C's own address and logs beside it in BUILD/demo/c/diag.log.
set -euo pipefail
build=$(cd "${1:-build}" 2> /dev/null && pwd) || { echo "demo-console: no build folder ${1:-build}" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR "$0" "$build"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "demo-console: no display (DISPLAY is not set)" >&2; exit 2; }
pc="$build/demo/c"
namespace=$(ip netns list | awk '$1 ~ /^hx5demo[0-9]+-c$/ {print $1; exit}')
[ -n "$namespace" ] && [ -d "$pc/root" ] || { echo "demo-console: no demo runs (start scripts/run-demo.sh first)" >&2; exit 1; }
runtime="$pc/root/run/user/$(id -u)"
mkdir -p "$runtime"
chmod 0700 "$runtime"
cd "$pc"
exec ip netns exec "$namespace" env HX5_ROOT="$pc/root" HX5_HOME="$pc/home" "$build/bin/hx5console"
