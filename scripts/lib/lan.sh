# A small UPS-protected LAN on this machine, sourced by the demo and the
# benchmarks: a bridge in a network namespace of its own and PCs, each a
# namespace with one veth on that bridge and its own root and program
# folder, running hx5agent; C's UPS is the simulator upssim on a pty mapped
# as COM1. No PC is ever switched off: each service's power-off command is a
# recorder that writes the command line it got to <dir>/poweroff.log.
#
# The caller sets, before lan_begin:
#   build   absolute build folder (bin/hx5agent, hx5data, upssim); a PC
#           runs the hx5agent of the build set when it was added
#   lan_dir absolute folder of the PCs' files (<lan_dir>/<pc>, ups, ...);
#           it may change between controllers (one UPS each), so that
#           several builds share one bridge, each in a subnet of its own
# Needs root (network namespaces). Functions:
#   lan_begin TAG                 the bridge namespace TAG-lan
#   lan_add_pc PC ADDRESS NAME    namespace TAG-PC on the bridge, and the
#                                 PC's folders, recorder and registry store
#   lan_make_controller PC        its configuration and device table
#   lan_make_member PC            its configuration and controller settings
#                                 (the controller made last is its own)
#   lan_start_ups / lan_start PC  the simulator / a PC's service
#   lan_members_in_contact PC     how many members controller PC serves
#   lan_stop_services, lan_end    stop them; remove the namespaces
# lan_pid[PC] is the service's pid, lan_sim the simulator's started last.

declare -A lan_address=() lan_name=() lan_pid=() lan_dir_of=() lan_build_of=()
lan_pcs=()
lan_sims=()
lan_tag=""
lan_sim=""
lan_controller=""

lan_begin() {
  lan_tag=$1
  ip netns add "$lan_tag-lan"
  ip -n "$lan_tag-lan" link add br0 type bridge stp_state 0 forward_delay 0
  ip -n "$lan_tag-lan" link set br0 up
}

lan_namespace() { echo "$lan_tag-$1"; }

lan_shipped_alerts="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/resources/alerts"

# The alert files of PC $1, once make-config has run: the shipped set and
# the customisation made from it (put in as make-config does for an older
# build whose hx5data brings none: without them the start-up stops in phase
# 7), and on top of it 357 (the UPS alarm 57, mains failed) runs the alert
# recorder.
lan_alert_files() {
  local home="$lan_dir/$1/home" file
  if [ ! -f "$home/HXAALT.CFG" ]; then
    for file in "$lan_shipped_alerts"/*; do iconv -f UTF-8 -t CP932 "$file" > "$home/${file##*/}"; done
    for file in "$home"/HXAALT*.DEF; do cp "$file" "${file%.DEF}.CFG"; done
  fi
  printf '357,"%s 357 $MINUTES"\n' "$lan_dir/$1/tools/alert.sh" > "$home/HXAALTC.CFG"
}

# Makes PC $1's namespace on the bridge at address $2 (name $3 in what it
# prints) and its folders: services file with the standard ports, registry
# store (diagnostics to a file, the recorder as power-off command,
# identified by its address; the controller's COM1 is the simulator). A
# fresh folder each time: a member registers with its controller at its
# first start.
lan_add_pc() {
  local pc=$1 address=$2 ns="$lan_tag-$1" dir="$lan_dir/$1"
  lan_pcs+=("$pc")
  lan_address[$pc]=$address
  lan_name[$pc]=$3
  lan_dir_of[$pc]=$lan_dir
  lan_build_of[$pc]=$build
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "$pc" netns "$lan_tag-lan"
  ip -n "$ns" addr add "$address/24" brd + dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$lan_tag-lan" link set "$pc" master br0 up

  local root="$dir/root" home="$dir/home"
  rm -rf "${dir:?}"
  mkdir -p "$root/etc/halvo-nex" "$home" "$dir/tools"
  printf 'hx5umb\t3068/udp\nhx5um\t3069/udp\n' > "$root/etc/services"
  [ -f /etc/os-release ] && cp /etc/os-release "$root/etc/os-release"
  # The recorder stands in for the command in its arguments and writes the
  # command line it got.
  printf '#!/bin/sh\nprintf "%%s %%s\\n" "$(date +%%T)" "${0##*/} $*" >> "%s"\n' "$dir/poweroff.log" \
    > "$dir/tools/poweroff.sh"
  printf '#!/bin/sh\nprintf "%%s %s %%s\\n" "$(date +%%T)" "$*" >> "%s"\n' "$3 alert command:" \
    "$dir/alert.log" > "$dir/tools/alert.sh"
  chmod 755 "$dir/tools/poweroff.sh" "$dir/tools/alert.sh"
  {
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\n'
    printf 'EventLogFile=%s\nPowerOffCommand=%s systemctl poweroff\nRebootCommand=%s systemctl reboot\n' \
      "$dir/diag.log" "$dir/tools/poweroff.sh" "$dir/tools/poweroff.sh"
    printf 'My IP=%s\nInstallType=dword:00000001\n' "$address"
  } > "$root/etc/halvo-nex/registry.ini"
}

lan_hx5data() {
  HX5_ROOT="${lan_dir_of[$1]}/$1/root" HX5_HOME="${lan_dir_of[$1]}/$1/home" "$build/bin/hx5data" "${@:2}" > /dev/null
}
# The event-log filter bits 7 (u16 at 996 of the configuration record).
lan_filter_bits() {
  printf '\x07\x00' | dd of="${lan_dir_of[$1]}/$1/home/HX5Status.CFG" bs=1 seek=996 conv=notrunc status=none
}

# The controller $1, with its own device in slot 0 of the device table on
# load segment 0: wink 5 s, countdown 1 min, application end 3 s, system
# down 20 s. Its members enter themselves when they first report.
lan_make_controller() {
  local pc=$1
  lan_controller=$pc
  printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts]\nCOM1=%s\n' "${lan_dir_of[$pc]}/ups" \
    >> "${lan_dir_of[$pc]}/$pc/root/etc/halvo-nex/registry.ini"
  lan_hx5data "$pc" make-config --role controller --type 5 --port COM1 --group DEMO
  lan_alert_files "$pc"
  lan_filter_bits "$pc"
  python3 - "${lan_dir_of[$pc]}/$pc/home/HX5OBJ.DAT" "${lan_address[$pc]}" "${lan_name[$pc]}" <<'EOF'
import struct, sys
table = bytearray(40960)
for slot in range(1, 64):
    struct.pack_into("<H", table, 464 * slot, 0xFFFF)  # free
struct.pack_into("<6H", table, 0, 0, 1, 12, 0, 12, 0)   # index, in use, type, state, controller, segment
name = sys.argv[3].encode()
table[12:12 + len(name)] = name
address = sys.argv[2].encode()
table[176:176 + len(address)] = address
struct.pack_into("<5H", table, 29696, 0, 5, 1, 3, 20)    # index, wink, countdown, application end, system down
open(sys.argv[1], "wb").write(table)
EOF
}

# The member $1: its controller is the controller made before, on the
# standard port; it follows the controller's timing.
lan_make_member() {
  local pc=$1 controller=${lan_address[$lan_controller]}
  lan_hx5data "$pc" make-config --role member --controller "$controller:3069"
  lan_alert_files "$pc"
  lan_filter_bits "$pc"
  {
    printf '#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\nSetLater=0\r\n'
    printf '\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\nShutdownControl=1\r\n'
    printf "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
    printf 'IPAddress1=%s\r\nIPAddress2=\r\nIPAddress3=\r\nIPAddress4=\r\n' "$controller"
    printf '\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n'
    printf '\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n'
    printf '\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n'
    printf '\r\n#\r\n#Port\r\n#\r\nPort1=3069\r\nPort2=\r\nPort3=\r\nPort4=\r\n\r\n'
    printf 'IPAddress=%s\r\n' "${lan_address[$pc]}"
  } > "${lan_dir_of[$pc]}/$pc/home/Membercnt.cfg"
}

# The simulator in its own session, so a Ctrl-C reaches the services first.
# Its control socket is <lan_dir>/ups.control, the frames it gets go to
# <lan_dir>/ups-frames.log.
lan_start_ups() {
  rm -f "$lan_dir/ups" "$lan_dir/ups.control"
  : > "$lan_dir/ups-frames.log"
  setsid "$build/bin/upssim" --link "$lan_dir/ups" --baud 2400 --offer 9600,38400 \
    --log "$lan_dir/ups-frames.log" --control "$lan_dir/ups.control" > /dev/null 2>&1 &
  lan_sim=$!
  lan_sims+=("$lan_sim")
  local _
  for _ in $(seq 50); do [ -e "$lan_dir/ups" ] && break; sleep 0.1; done
}

lan_start() {
  local pc=$1 dir="${lan_dir_of[$1]}/$1"
  : > "$dir/poweroff.log"; : > "$dir/diag.log"
  ip netns exec "$lan_tag-$pc" env HX5_ROOT="$dir/root" HX5_HOME="$dir/home" \
    "${lan_build_of[$pc]}/bin/hx5agent" > "$dir/agent.out" 2>&1 < /dev/null &
  lan_pid[$pc]=$!
}

# Members the controller PC serves: those whose management sequence runs
# ("Member NAME (ADDRESS:PORT) reported; ...") and whose device state, when
# it changed since, is 0 again ("Member NAME (ADDRESS): device state S (was ...)").
lan_members_in_contact() {
  awk '/ Member .* reported; its management sequence runs/ {state[$5] = 0}
       / Member .*: device state / {state[$5] = $(NF - 2)}
       END {n = 0; for (m in state) if (state[m] == 0) n++; print n}' "${lan_dir_of[$1]}/$1/diag.log"
}

# Each service ends its monitoring in order; one still there after 15 s is
# killed.
lan_stop_services() {
  local pc pid _
  for pc in "${!lan_pid[@]}"; do kill -TERM "${lan_pid[$pc]}" 2>/dev/null || true; done
  for pc in "${!lan_pid[@]}"; do
    pid=${lan_pid[$pc]}
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  lan_pid=()
  for pid in "${lan_sims[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  lan_sims=()
  lan_sim=""
}

lan_end() {
  lan_stop_services
  local pc
  for pc in "${lan_pcs[@]}"; do ip netns del "$lan_tag-$pc" 2>/dev/null || true; done
  [ -n "$lan_tag" ] && ip netns del "$lan_tag-lan" 2>/dev/null || true
  lan_pcs=()
}

# Packets the PC's LAN interface sent and received so far, "tx rx": the
# telegrams' datagrams and the odd ARP packet.
lan_datagrams() {
  ip netns exec "$lan_tag-$1" sh -c 'echo $(cat /sys/class/net/eth0/statistics/tx_packets) $(cat /sys/class/net/eth0/statistics/rx_packets)'
}
