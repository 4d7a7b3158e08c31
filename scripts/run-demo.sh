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
lan_dir=$demo
. "$(dirname "$0")/lib/lan.sh"
tailer=""

cleanup() {
  trap - EXIT INT TERM
  echo
  echo "Stopping the services (each ends its monitoring in order) and the simulator..."
  [ -n "$tailer" ] && kill "$tailer" 2>/dev/null || true
  lan_end
  echo "Namespaces removed; the logs stay in $demo."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lan_begin "hx5demo$$"
lan_add_pc c 198.51.100.10 C
lan_add_pc m1 198.51.100.11 M1
lan_add_pc m2 198.51.100.12 M2
lan_make_controller c
lan_make_member m1
lan_make_member m2
# M2 keeps its own timing: no wink time, a 1-minute countdown.
printf 'WinkTime=0\r\nShutdownTime=1\r\nAppTermTimeOut=2\r\nShutdownDelay=20\r\n' >> "$demo/m2/home/Membercnt.cfg"

lan_start_ups
for pc in "${lan_pcs[@]}"; do lan_start "$pc"; done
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
for pc in "${lan_pcs[@]}"; do logs+=("$demo/$pc/diag.log" "$demo/$pc/poweroff.log"); done
tail -n 0 -F "${logs[@]}" 2>/dev/null > >(follow) &
tailer=$!

cat <<EOF
C (${lan_address[c]}), M1 (${lan_address[m1]}) and M2 (${lan_address[m2]}) run in the namespaces $lan_tag-c, -m1 and -m2,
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
wait "${lan_pid[@]}" || true
