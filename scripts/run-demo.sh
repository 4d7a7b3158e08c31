#!/usr/bin/env bash
# Runs a small UPS-protected LAN on this machine: a controller C and two
# members M1 and M2, each a monitoring service hx5agent in a network
# namespace of its own (198.51.100.10, .11, .12) on a bridge in a fourth
# namespace, each with its own root and program folder under BUILD/demo.
# C's UPS is the simulator upssim on a pty mapped as COM1. No PC is ever
# switched off: each service's power-off command is a recorder that writes
# the command line it got to BUILD/demo/<pc>/poweroff.log.
#
#   scripts/run-demo.sh [BUILD]      (root: it makes network namespaces)
#
# Timings are short: C's shutdown starts 5 s of wink time plus a 1-minute
# countdown after a power failure, its UPS switches its outlets off 23 s
# later (3 s of application end and 20 s of system down, which on a real
# PC must cover the whole shutdown of its operating system); M1 follows
# C's timing, M2 has its own (no wink time, 1 minute).
# Ctrl-C stops the services and the simulator and removes the namespaces.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
# Network namespaces need root.
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$build"
for program in hx5agent hx5data upssim; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program: build first" >&2; exit 1; }
done

# Names carry the pid, so a second demo (or a test) never meets them.
tag="hx5demo$$"
lan="$tag-lan"
pcs=(c m1 m2)
declare -A address=([c]=198.51.100.10 [m1]=198.51.100.11 [m2]=198.51.100.12)
declare -A name=([c]=C [m1]=M1 [m2]=M2)
agents=()
sim=""
tailer=""

cleanup() {
  trap - EXIT INT TERM
  echo
  echo "Stopping the services (each ends its monitoring in order) and the simulator..."
  for pid in "${agents[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${agents[@]}"; do
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  [ -n "$tailer" ] && kill "$tailer" 2>/dev/null || true
  for pc in "${pcs[@]}"; do ip netns del "$tag-$pc" 2>/dev/null || true; done
  ip netns del "$lan" 2>/dev/null || true
  echo "Namespaces removed; the logs stay in $demo."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh demo each time: a member registers with C at its first start.
rm -rf "${demo:?}/c" "${demo:?}/m1" "${demo:?}/m2"
mkdir -p "$demo"

ip netns add "$lan"
ip -n "$lan" link add br0 type bridge stp_state 0 forward_delay 0
ip -n "$lan" link set br0 up
for pc in "${pcs[@]}"; do
  ns="$tag-$pc"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "$pc" netns "$lan"
  ip -n "$ns" addr add "${address[$pc]}/24" brd + dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$lan" link set "$pc" master br0 up
done

# Writes a PC's root and program folder: services file with the standard
# ports, registry store (diagnostics to a file, the recorder as power-off
# command, identified by its address). hx5data make-config then puts the
# shipped alert files in (the UPS alarm 57 raises 357, and 657 at its end),
# alert_action adds the demo's command action for 357 and filter_bits the
# event-log filter bits 7.
make_pc() {
  local pc=$1 dir="$demo/$1"
  local root="$dir/root" home="$dir/home"
  mkdir -p "$root/etc/halvo-nex" "$home" "$dir/tools"
  printf 'hx5umb\t3068/udp\nhx5um\t3069/udp\n' > "$root/etc/services"
  [ -f /etc/os-release ] && cp /etc/os-release "$root/etc/os-release"
  # The recorder stands in for the command in its arguments and writes the
  # command line it got.
  printf '#!/bin/sh\nprintf "%%s %%s\\n" "$(date +%%T)" "${0##*/} $*" >> "%s"\n' "$dir/poweroff.log" \
    > "$dir/tools/poweroff.sh"
  printf '#!/bin/sh\nprintf "%%s %s %%s\\n" "$(date +%%T)" "$*" >> "%s"\n' "${name[$pc]} alert command:" \
    "$dir/alert.log" > "$dir/tools/alert.sh"
  chmod 755 "$dir/tools/poweroff.sh" "$dir/tools/alert.sh"
  {
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\n'
    printf 'EventLogFile=%s\nPowerOffCommand=%s systemctl poweroff\nRebootCommand=%s systemctl reboot\n' \
      "$dir/diag.log" "$dir/tools/poweroff.sh" "$dir/tools/poweroff.sh"
    printf 'My IP=%s\nInstallType=dword:00000001\n' "${address[$pc]}"
    if [ "$pc" = c ]; then
      printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts]\nCOM1=%s\n' "$demo/ups"
    fi
  } > "$root/etc/halvo-nex/registry.ini"
}

hx5data() { HX5_ROOT="$demo/$1/root" HX5_HOME="$demo/$1/home" "$build/bin/hx5data" "${@:2}" > /dev/null; }
# On top of the shipped customisation: 357 runs the alert recorder.
alert_action() { printf '357,"%s 357 $MINUTES"\n' "$demo/$1/tools/alert.sh" > "$demo/$1/home/HXAALTC.CFG"; }
# The event-log filter bits (u16 at 996 of the configuration record).
filter_bits() { printf '\x07\x00' | dd of="$demo/$1/home/HX5Status.CFG" bs=1 seek=996 conv=notrunc status=none; }

# The controller, with its own device in slot 0 of the device table on
# load segment 0: wink 5 s, countdown 1 min, application end 3 s, system
# down 20 s.
make_pc c
hx5data c make-config --role controller --type 5 --port COM1 --group DEMO
alert_action c
filter_bits c
python3 - "$demo/c/home/HX5OBJ.DAT" "${address[c]}" <<'EOF'
import struct, sys
table = bytearray(40960)
for slot in range(1, 64):
    struct.pack_into("<H", table, 464 * slot, 0xFFFF)  # free
struct.pack_into("<6H", table, 0, 0, 1, 12, 0, 12, 0)   # index, in use, type, state, controller, segment
table[12:13] = b"C"
address = sys.argv[2].encode()
table[176:176 + len(address)] = address
struct.pack_into("<5H", table, 29696, 0, 5, 1, 3, 20)    # index, wink, countdown, application end, system down
open(sys.argv[1], "wb").write(table)
EOF

# The members: their controller is C on the standard port.
member_settings() {
  printf '#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\nSetLater=0\r\n'
  printf '\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\nShutdownControl=1\r\n'
  printf "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
  printf 'IPAddress1=%s\r\nIPAddress2=\r\nIPAddress3=\r\nIPAddress4=\r\n' "${address[c]}"
  printf '\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n'
  printf '\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n'
  printf '\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n'
  printf '\r\n#\r\n#Port\r\n#\r\nPort1=3069\r\nPort2=\r\nPort3=\r\nPort4=\r\n\r\n'
  printf 'IPAddress=%s\r\n' "$1"
}
for pc in m1 m2; do
  make_pc "$pc"
  hx5data "$pc" make-config --role member --controller "${address[c]}:3069"
  alert_action "$pc"
  filter_bits "$pc"
  member_settings "${address[$pc]}" > "$demo/$pc/home/Membercnt.cfg"
done
# M2 keeps its own timing: no wink time, a 1-minute countdown.
printf 'WinkTime=0\r\nShutdownTime=1\r\nAppTermTimeOut=2\r\nShutdownDelay=20\r\n' >> "$demo/m2/home/Membercnt.cfg"

# The simulator in its own session, so Ctrl-C reaches the services first.
rm -f "$demo/ups" "$demo/ups.control"
setsid "$build/bin/upssim" --link "$demo/ups" --baud 2400 --offer 9600,38400 --log "$demo/ups-frames.log" \
  --control "$demo/ups.control" > /dev/null &
sim=$!
for _ in $(seq 50); do [ -e "$demo/ups" ] && break; sleep 0.1; done

for pc in "${pcs[@]}"; do
  : > "$demo/$pc/poweroff.log"; : > "$demo/$pc/diag.log"
  ip netns exec "$tag-$pc" env HX5_ROOT="$demo/$pc/root" HX5_HOME="$demo/$pc/home" \
    "$build/bin/hx5agent" > "$demo/$pc/agent.out" 2>&1 < /dev/null &
  agents+=($!)
done
# Prints, as they come, each PC's events of power failure (357, and 657 at
# its end) and of its countdown, call-off and shutdown (0 to 3), what its
# recorder was asked to run, and C's command to its UPS to switch the
# outlets off (frame 8A: seconds, low byte first).
# mawk reads a pipe in blocks unless told to read it line by line.
awk=(awk); awk -W version 2>/dev/null | grep -q mawk && awk+=(-W interactive)
follow() {
  "${awk[@]}" '
    function hex(h) { return index("0123456789ABCDEF", substr(h, 1, 1)) * 16 + index("0123456789ABCDEF", substr(h, 2, 1)) - 17 }
    NF == 0 { next }  # the blank line before a header
    /^==> .* <==$/ {
      n = split($0, part, "/"); file = part[n]; sub(/ <==$/, "", file); pc = toupper(part[n - 1]); next
    }
    file == "diag.log" && $4 == "event" && substr($5, 7) ~ /^(0165|0291|000[0-3])$/ {
      text = $0; sub(/.*\] /, "", text); printf "%s %-3s %s\n", $2, pc, text
    }
    file == "poweroff.log" { printf "%s %-3s power-off command: %s (recorded, not run)\n", $1, pc, substr($0, 10) }
    file == "ups-frames.log" && $2 == "03" && $3 == "8A" {
      printf "%s C   UPS told to switch its outlets off in %d s\n", strftime("%T"), hex($4) + 256 * hex($5)
    }
    { fflush() }'
}
logs=("$demo/ups-frames.log")
for pc in "${pcs[@]}"; do logs+=("$demo/$pc/diag.log" "$demo/$pc/poweroff.log"); done
tail -n 0 -F "${logs[@]}" 2>/dev/null > >(follow) &
tailer=$!

cat <<EOF
C (${address[c]}), M1 (${address[m1]}) and M2 (${address[m2]}) run in the namespaces $tag-c, -m1 and -m2,
each with its files in $demo/<c|m1|m2>: diag.log (diagnostics and event log),
home/PWRLOG (power log), home/SHUTDOWN (shutdown history), home/IIFLOG (communication
events), poweroff.log (the command line the power-off recorder got). C's UPS is the simulator on
$demo/ups; the frames it gets are in $demo/ups-frames.log.

Give the members some seconds to register with C, then fail the mains power:

    scripts/ups-control $demo/ups.control alarm 57 on

M2 shuts down after a minute, C and M1 after 5 s and a minute, and C's UPS gets the
command to switch its outlets off 23 s later. Each PC's power failure, countdown,
call-off and shutdown, and what its power-off command ran, are printed here. Before that,

    scripts/ups-control $demo/ups.control alarm 57 off

calls the shutdown off. Ctrl-C stops everything and removes the namespaces.
EOF
wait "${agents[@]}" || true
