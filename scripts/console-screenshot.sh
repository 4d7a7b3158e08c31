#!/usr/bin/env bash
# A screenshot of the management console hx5console on a virtual X server:
# starts Xvfb on a free display and, unless --no-service, the controller's
# service hx5agent with its UPS the simulator upssim on a temporary root, as
# scripts/bench-idle.sh does (scripts/lib/lan.sh), with a fixture of a
# group, load segments 0-2 and connected devices of kinds 12, 13, 20 and 50
# (hx5data make-config and add-device); then starts the console in the
# PC's network namespace, waits for its window "UPSTrellan" (with
# --loaded also until it has read the group's configuration and its
# progress window has gone), sends the KEYS (xdotool key names, e.g. Tab
# Return ctrl+s), waits until the window titled TITLE shows and the screen
# has settled, and saves the screen in OUT.png. With --check-text it fails
# unless the main window's tree pane shows text. Everything it started is
# stopped and removed on any exit.
#
#   scripts/console-screenshot.sh [--no-service] [--loaded] [--check-text] [--wait-for TITLE]
#                                 [--after SECONDS] [--timeout SECONDS] OUT.png [KEYS ...]
#
# TITLE defaults to the progress dialog's "ﾃﾞｰﾀ転送中...", with --loaded to
# the main window; --after waits that long once TITLE shows (a page that
# polls its service fills in); --timeout (30 s) bounds each wait. The programs come
# from $BUILD/bin (default build).
# Needs root (network namespaces) and the packages scripts/install-deps.sh
# installs (Xvfb, xdotool, scrot, the IPA gothic font, openbox for the
# title bars).
set -euo pipefail

usage() {
  echo "usage: console-screenshot.sh [--no-service] [--loaded] [--check-text] [--wait-for TITLE] [--after SECONDS] [--timeout SECONDS] OUT.png [KEYS ...]" >&2
  exit 2
}
service=1
loaded=0
check_text=0
after=0
progress_title="ﾃﾞｰﾀ転送中..."
wait_for=""
limit=30
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-service) service=0; shift ;;
    --loaded) loaded=1; shift ;;
    --check-text) check_text=1; shift ;;
    --after) [ $# -ge 2 ] || usage; after=$2; shift 2 ;;
    --wait-for) [ $# -ge 2 ] || usage; wait_for=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; args+=("$@"); break ;;
    -*) usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] || usage
[ "$loaded" -eq 0 ] || [ "$service" -eq 1 ] || usage
if [ -z "$wait_for" ]; then
  if [ "$loaded" -eq 1 ]; then wait_for="UPSTrellan"; else wait_for=$progress_title; fi
fi
[[ $limit =~ ^[0-9]+$ ]] && [ "$limit" -ge 1 ] || usage
[[ $after =~ ^[0-9]+$ ]] || usage
out=${args[0]}
keys=("${args[@]:1}")
[[ $out == *.png ]] || usage
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
[ -d "$(dirname "$out")" ] || { echo "console-screenshot: no folder $(dirname "$out")" >&2; exit 2; }

build=$(cd "${BUILD:-build}" 2> /dev/null && pwd) || { echo "console-screenshot: no build folder ${BUILD:-build}" >&2; exit 2; }
needed=("$build/bin/hx5console")
[ "$service" -eq 1 ] && needed+=("$build/bin/hx5agent" "$build/bin/hx5data" "$build/bin/upssim")
for program in "${needed[@]}"; do
  [ -x "$program" ] || { echo "console-screenshot: no $program (build it first)" >&2; exit 2; }
done
for tool in Xvfb xdotool scrot; do
  command -v "$tool" > /dev/null || { echo "console-screenshot: no $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -n "$(fc-list IPAGothic family 2> /dev/null)" ] || echo "console-screenshot: the font IPAGothic is missing; texts fall back to another font" >&2
if [ "$(id -u)" -ne 0 ]; then
  opts=(--wait-for "$wait_for" --timeout "$limit")
  [ "$service" -eq 1 ] || opts+=(--no-service)
  [ "$loaded" -eq 0 ] || opts+=(--loaded)
  [ "$check_text" -eq 0 ] || opts+=(--check-text)
  opts+=(--after "$after")
  exec sudo BUILD="$build" "$0" "${opts[@]}" "$out" "${keys[@]}"
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/lan.sh"

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
console_pid=""
finish() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ] && [ -s "$work/console.out" ]; then
    echo "console-screenshot: the console's output:" >&2
    tail -n 20 "$work/console.out" >&2
  fi
  [ -n "$console_pid" ] && { kill "$console_pid" 2> /dev/null || true; wait "$console_pid" 2> /dev/null || true; }
  lan_end
  [ -n "$wm_pid" ] && { kill "$wm_pid" 2> /dev/null || true; wait "$wm_pid" 2> /dev/null || true; }
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; }
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

fail() {
  echo "console-screenshot: $*" >&2
  exit 1
}

# Polls "$@" until it succeeds or the limit has passed.
wait_until() {
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# Xvfb takes the first free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.out" 2>&1 &
xvfb_pid=$!
display_written() { [ -s "$work/display" ]; }
wait_until display_written || fail "Xvfb gave no display within $limit s: $(cat "$work/xvfb.out")"
DISPLAY=":$(tr -d '\n' < "$work/display")"
export DISPLAY
# Window names are matched as UTF-8.
export LC_ALL=C.UTF-8
# A window manager draws the title bars, so the captions show in the picture.
if command -v openbox > /dev/null; then
  openbox > "$work/wm.out" 2>&1 &
  wm_pid=$!
else
  echo "console-screenshot: no openbox; the windows have no title bars" >&2
fi

# The PC in a network namespace of its own, so that its telegram port is
# its own whatever else runs on this machine.
lan_dir="$work/lan"
mkdir -p "$lan_dir"
lan_begin "hxcs$$"
lan_add_pc c 198.51.100.10 CONSOLE-PC
pc_dir="$lan_dir/c"

# Load segments 0-2 in HX5SEG.DAT: the service enters them when it links
# to the simulator's three outlet groups.
segments_in_use() {
  python3 - "$pc_dir/home/HX5SEG.DAT" <<'EOF'
import struct, sys
try:
    data = open(sys.argv[1], "rb").read(3 * 52)
except OSError:
    sys.exit(1)
sys.exit(0 if len(data) == 156 and all(struct.unpack_from("<H", data, 52 * s + 2)[0] for s in range(3)) else 1)
EOF
}
linked() { grep -qx 'AB 01 35 1F' "$lan_dir/ups-frames.log" 2> /dev/null; }

if [ "$service" -eq 1 ]; then
  lan_make_controller c  # the group DEMO and this PC, kind 12, in slot 0 on segment 0
  lan_start_ups
  lan_start c
  wait_until linked || fail "no link to the UPS within $limit s (see $pc_dir/diag.log)"
  wait_until segments_in_use || fail "load segments 0-2 not in HX5SEG.DAT within $limit s"
  # The service keeps its tables in memory: the devices go in while it is stopped.
  lan_stop_services
  lan_hx5data c add-device --kind 13 --segment 1 --name MEMBER-PC
  lan_hx5data c add-device --kind 20 --segment 1 --name "ファイルサーバ"
  lan_hx5data c add-device --kind 50 --segment 2 --name HUB
  lan_start_ups
  lan_start c
  wait_until linked || fail "no link to the UPS after the restart within $limit s"
fi

# The console's runtime folder as logind makes it; its lock and socket
# go below it.
runtime="$pc_dir/root/run/user/$(id -u)"
mkdir -p "$runtime"
chmod 0700 "$runtime"
(
  cd "$pc_dir"
  exec ip netns exec "$(lan_namespace c)" env HX5_ROOT="$pc_dir/root" HX5_HOME="$pc_dir/home" \
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb "$build/bin/hx5console"
) > "$work/console.out" 2>&1 < /dev/null &
console_pid=$!

# The visible window whose name is $1; its id. The name is compared as
# the window's UTF-8 name (xdotool's own search reads only its Latin-1 one).
window_named() {
  local id
  for id in $(xdotool search --onlyvisible --name '' 2> /dev/null); do
    [ "$(xdotool getwindowname "$id" 2> /dev/null)" = "$1" ] && { echo "$id"; return 0; }
  done
  return 1
}
find_window() { wait_until window_named "$1" > /dev/null && window_named "$1"; }
main_window=$(timeout "$limit" xdotool search --sync --onlyvisible --name '^UPSTrellan$' 2> /dev/null | head -n 1) || true
[ -n "$main_window" ] || fail "no window \"UPSTrellan\" within $limit s"
if [ "$loaded" -eq 1 ]; then
  # The console logs the group it read beside the service's own lines.
  read_configuration() { grep -q "Console: read the configuration of group" "$pc_dir/diag.log" 2> /dev/null; }
  progress_gone() { ! window_named "$progress_title" > /dev/null; }
  wait_until read_configuration || fail "the console read no configuration within $limit s"
  wait_until progress_gone || fail "the progress window still shows after $limit s"
fi
if [ ${#keys[@]} -gt 0 ]; then
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers --delay 100 "${keys[@]}"
fi
[ -n "$(find_window "$wait_for")" ] || fail "no window \"$wait_for\" within $limit s"
[ "$after" -eq 0 ] || sleep "$after"

# Settled: two captures a moment apart show the same screen.
capture() { scrot -o -D "$DISPLAY" "$1" > /dev/null 2>&1; }
capture "$work/shot.0.png" || fail "scrot could not capture the screen"
settled() {
  capture "$work/shot.1.png" && cmp -s "$work/shot.0.png" "$work/shot.1.png" && return 0
  mv "$work/shot.1.png" "$work/shot.0.png"
  return 1
}
wait_until settled || echo "console-screenshot: the screen still changes after $limit s; the last capture is kept" >&2
cp "$work/shot.0.png" "$out"
if [ "$check_text" -eq 1 ]; then
  # The tree pane: below the menu and toolbar, left of the tab view.
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  dark=$(python3 "$here/png-dark-pixels.py" "$out" $((X + 10)) $((Y + 70)) 220 200) || true
  [ "${dark:-0}" -ge 100 ] || fail "the main window's tree shows no text ($dark dark pixels) in $out"
fi
echo "$out"
