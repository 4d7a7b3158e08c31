#!/usr/bin/env bash
# The idle cost of the service: runs hx5agent as a fully started
# controller, as the demo sets it up (its alert files, its UPS the
# simulator upssim on a pty, each PC in a network namespace of its own on
# one bridge: scripts/lib/lan.sh), with --members N also N members of it,
# once for every build folder given, all at the same time (each build in a
# subnet of its own); waits until each controller has linked to its UPS and
# counts its members in contact, lets them settle, then measures a window
# and prints one table: CPU time per hour, wake-ups (context switches of
# all threads) per second, threads, memory, the frames sent to the UPS and
# the datagrams per second between the controller and its members; for
# the members the same figures as min/median/max (each member when there
# are at most three); and the controller's figures per thread.
# The figures are printed, not judged: a benchmark, not a test.
#
#   scripts/bench-idle.sh [--window SECONDS] [--settle SECONDS] [--members N] [BUILD ...]
#
# BUILD defaults to build. Give an older build beside the new one (say one
# of the starting commit in build-old) to compare them on the same machine
# at the same time. Each run lives in BUILD/bench-idle (made anew). Needs
# root (network namespaces); pin it to some cores with taskset, and every
# process it starts stays there.
set -euo pipefail

usage() {
  echo "usage: bench-idle.sh [--window SECONDS] [--settle SECONDS] [--members N] [BUILD ...]  (N 0 to 63)" >&2
  exit 2
}
window=120
settle=15
members=0
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --window) [ $# -ge 2 ] || usage; window=$2; shift 2 ;;
    --settle) [ $# -ge 2 ] || usage; settle=$2; shift 2 ;;
    --members) [ $# -ge 2 ] || usage; members=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) builds+=("$1"); shift ;;
  esac
done
[[ $window =~ ^[0-9]+$ ]] && [ "$window" -ge 1 ] || usage
[[ $settle =~ ^[0-9]+$ ]] || usage
[[ $members =~ ^[0-9]+$ ]] && [ "$members" -le 63 ] || usage
[ ${#builds[@]} -gt 0 ] || builds=(build)
[ ${#builds[@]} -le 8 ] || usage
for i in "${!builds[@]}"; do
  [ -x "${builds[$i]}/bin/hx5agent" ] || { echo "bench-idle: no ${builds[$i]}/bin/hx5agent" >&2; exit 2; }
  builds[i]=$(cd "${builds[$i]}" && pwd)  # the registry store takes absolute paths only
done
[ "$(id -u)" -eq 0 ] || exec sudo "$0" --window "$window" --settle "$settle" --members "$members" "${builds[@]}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/lan.sh"

tick=$(getconf CLK_TCK)
work=$(mktemp -d)
finish() {
  lan_end
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Build $1 in folder $2: its controller b$1c at 198.51.(100 + $1).10, its
# members b$1m1 ... at .11 on, and its UPS simulator.
declare -a simpid
start_run() {
  local n=$1 j
  build=$2
  lan_dir="$build/bench-idle"
  rm -rf "$lan_dir"
  lan_add_pc "b${n}c" "198.51.$((100 + n)).10" C
  lan_make_controller "b${n}c"
  for j in $(seq "$members"); do
    lan_add_pc "b${n}m$j" "198.51.$((100 + n)).$((10 + j))" "M$j"
    lan_make_member "b${n}m$j"
  done
  lan_start_ups
  simpid[n]=$lan_sim
  lan_start "b${n}c"
  for j in $(seq "$members"); do lan_start "b${n}m$j"; done
}

# Linked: the simulator has answered a read of the alarms (command 0x35)
# at the final rate, which the service does only once it has identified it.
linked() {
  grep -qx 'AB 01 35 1F' "$1/bench-idle/ups-frames.log" 2>/dev/null
}

# One line per thread of process $1: tid name utime stime (ticks)
# run time (ns) voluntary and involuntary context switches.
sample_threads() {
  local pid=$1 task
  for task in /proc/"$pid"/task/*; do
    {
      local name stat rest run vcs nvcs
      name=$(tr ' ' '_' < "$task/comm")
      stat=$(cat "$task/stat")
      rest=${stat##*) }
      read -r -a f <<< "$rest"
      read -r run _ < "$task/schedstat"
      vcs=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")
      nvcs=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$task/status")
      echo "${task##*/} $name ${f[11]} ${f[12]} $run $vcs $nvcs"
    } 2> /dev/null || true  # a thread that ended meanwhile
  done
}

# Process totals of $1: utime+stime of all its threads, ended ones too (ticks).
process_ticks() {
  local stat rest
  stat=$(cat /proc/"$1"/stat)
  rest=${stat##*) }
  read -r -a f <<< "$rest"
  echo $((f[11] + f[12]))
}

memory_kb() {  # RSS and PSS of process $1
  local rss pss
  rss=$(awk '/^VmRSS/ {print $2}' /proc/"$1"/status)
  pss=$(awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2> /dev/null || echo '?')
  echo "$rss ${pss:-?}"
}

# Lines of tab-separated cells as aligned columns.
align() {
  awk -F'\t' '{rows[NR] = $0; for (i = 1; i <= NF; i++) if (length($i) > w[i]) w[i] = length($i)}
    END {for (r = 1; r <= NR; r++) {n = split(rows[r], c, "\t"); line = ""
           for (i = 1; i < n; i++) line = line sprintf("%-" (w[i] + 2) "s", c[i])
           print line c[n]}}'
}

lan_begin "hxbi$$"
for i in "${!builds[@]}"; do start_run "$i" "${builds[$i]}"; done

for i in "${!builds[@]}"; do
  for _ in $(seq 600); do linked "${builds[$i]}" && break; sleep 0.1; done
  linked "${builds[$i]}" || { echo "bench-idle: ${builds[$i]}: no link to the UPS within 60 s" >&2; exit 1; }
  deadline=$((SECONDS + 60 + 2 * members))
  until [ "$(lan_members_in_contact "b${i}c")" -ge "$members" ]; do
    if [ $SECONDS -ge $deadline ]; then
      echo "bench-idle: ${builds[$i]}: only $(lan_members_in_contact "b${i}c") of $members members in contact" >&2
      exit 1
    fi
    sleep 1
  done
  kill -0 "${lan_pid[b${i}c]}" 2> /dev/null || { echo "bench-idle: ${builds[$i]}: hx5agent ended" >&2; exit 1; }
done
sleep "$settle"

# Totals of a member's process $1: utime+stime (ticks, ended threads
# too), schedstat run time (ns) and wake-ups of its threads, threads.
member_totals() {
  local pid=$1 ticks run wake n
  ticks=$(process_ticks "$pid")
  run=$(cat /proc/"$pid"/task/*/schedstat 2> /dev/null | awk '{s += $1} END {printf "%d", s}')
  wake=$(cat /proc/"$pid"/task/*/status 2> /dev/null | awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {printf "%d", s}')
  n=$(ls /proc/"$pid"/task | wc -l)
  echo "$ticks $run $wake $n"
}

declare -a agentpid
for i in "${!builds[@]}"; do agentpid[i]=${lan_pid[b${i}c]}; done
take() {  # $1: 0 before the window, 1 after it
  local i j
  for i in "${!builds[@]}"; do
    sample_threads "${agentpid[$i]}" > "$work/agent.$i.$1"
    sample_threads "${simpid[$i]}" > "$work/sim.$i.$1"
    process_ticks "${agentpid[$i]}" > "$work/agent-ticks.$i.$1"
    process_ticks "${simpid[$i]}" > "$work/sim-ticks.$i.$1"
    wc -l < "${builds[$i]}/bench-idle/ups-frames.log" > "$work/frames.$i.$1"
    lan_datagrams "b${i}c" > "$work/datagrams.$i.$1"
    : > "$work/members.$i.$1"
    for j in $(seq "$members"); do member_totals "${lan_pid[b${i}m$j]}" >> "$work/members.$i.$1"; done
  done
}
start=$(date +%s.%N)
take 0
sleep "$window"
take 1
end=$(date +%s.%N)
for i in "${!builds[@]}"; do memory_kb "${agentpid[$i]}" > "$work/memory.$i"; done

# Sums over the threads of one process sample pair: cpu (ticks), run (ns),
# wake-ups, threads, voluntary wake-ups; a thread started in the window
# counts from 0.
sums() {  # $1 before, $2 after
  awk 'NR == FNR {u[$1] = $3 + $4; r[$1] = $5; w[$1] = $6 + $7; v[$1] = $6; next}
       {du += $3 + $4 - u[$1]; dr += $5 - r[$1]; dw += $6 + $7 - w[$1]; dv += $6 - v[$1]; n++}
       END {printf "%d %d %d %d %d\n", du, dr, dw, n, dv}' "$1" "$2"
}

seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo "hx5agent at idle as a fully started controller with its UPS (upssim) and $members members, ${seconds} s window after ${settle} s settled"
echo "machine: ${cpu:-unknown CPU}, $(nproc --all) CPUs (this run on $(taskset -pc $$ | sed 's/.*: //')), Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
{
  printf '%s' "-"
  for b in "${builds[@]}"; do printf '\t%s' "$b"; done
  printf '\n'
  row() {  # label, then one awk expression per build over: s ticks run wake n frames rss pss simticks simrun simwake
    local label=$1 expr=$2 i
    printf '%s' "$label"
    for i in "${!builds[@]}"; do
      read -r ticks run wake n voluntary < <(sums "$work/agent.$i.0" "$work/agent.$i.1")
      read -r _ simrun simwake _ _ < <(sums "$work/sim.$i.0" "$work/sim.$i.1")
      local pt=$(( $(cat "$work/agent-ticks.$i.1") - $(cat "$work/agent-ticks.$i.0") ))
      local st=$(( $(cat "$work/sim-ticks.$i.1") - $(cat "$work/sim-ticks.$i.0") ))
      local frames=$(( $(cat "$work/frames.$i.1") - $(cat "$work/frames.$i.0") ))
      read -r rss pss < "$work/memory.$i"
      local dtx0 drx0 dtx1 drx1
      read -r dtx0 drx0 < "$work/datagrams.$i.0"
      read -r dtx1 drx1 < "$work/datagrams.$i.1"
      local n0 n1
      n0=$(wc -l < "$work/agent.$i.0")
      n1=$(wc -l < "$work/agent.$i.1")
      printf '\t%s' "$(awk -v s="$seconds" -v hz="$tick" -v pt="$pt" -v run="$run" -v wake="$wake" -v voluntary="$voluntary" \
        -v n0="$n0" -v n1="$n1" -v frames="$frames" -v rss="$rss" -v pss="$pss" -v st="$st" \
        -v simrun="$simrun" -v simwake="$simwake" -v dtx0="$dtx0" -v drx0="$drx0" -v dtx1="$dtx1" -v drx1="$drx1" \
        "BEGIN {$expr}")"
    done
    printf '\n'
  }
  # label, then an awk expression over a member's line after the window
  # and t, r, w (its ticks, run time, wake-ups before): min/median/max,
  # or each member when there are at most three.
  member_row() {
    local label=$1 expr=$2 i
    printf '%s' "$label"
    for i in "${!builds[@]}"; do
      printf '\t%s' "$(awk -v s="$seconds" -v hz="$tick" -v few="$members" '
        NR == FNR {t[FNR] = $1; r[FNR] = $2; w[FNR] = $3; next}
        {v[FNR] = '"$expr"'; n = FNR}
        END {
          if (few <= 3) {line = ""; for (k = 1; k <= n; k++) line = line (k > 1 ? " " : "") sprintf("%.2f", v[k]); print line; exit}
          for (k = 2; k <= n; k++) {x = v[k]; for (j = k - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x}
          median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
          printf "%.2f/%.2f/%.2f", v[1], median, v[n]
        }' "$work/members.$i.0" "$work/members.$i.1")"
    done
    printf '\n'
  }
  row "CPU s/hour (utime+stime)" 'printf "%.2f", pt / hz * 3600 / s'
  row "CPU s/hour (schedstat)" 'printf "%.2f", run / 1e9 * 3600 / s'
  row "wake-ups/s (all threads)" 'printf "%.2f", wake / s'
  row "  of them voluntary" 'printf "%.2f", voluntary / s'
  row "threads (start/end)" 'printf "%d/%d", n0, n1'
  row "RSS kB" 'printf "%s", rss'
  row "PSS kB" 'printf "%s", pss'
  row "frames/s to the UPS" 'printf "%.2f", frames / s'
  row "upssim CPU s/hour (schedstat)" 'printf "%.2f", simrun / 1e9 * 3600 / s'
  row "upssim wake-ups/s" 'printf "%.2f", simwake / s'
  if [ "$members" -gt 0 ]; then
    row "datagrams/s controller sent" 'printf "%.2f", (dtx1 - dtx0) / s'
    row "datagrams/s controller got" 'printf "%.2f", (drx1 - drx0) / s'
    member_row "member CPU s/hour (utime+stime)" '($1 - t[FNR]) / hz * 3600 / s'
    member_row "member CPU s/hour (schedstat)" '($2 - r[FNR]) / 1e9 * 3600 / s'
    member_row "member wake-ups/s" '($3 - w[FNR]) / s'
    member_row "member threads" '$4'
  fi
} | align

for i in "${!builds[@]}"; do
  echo
  echo "per thread of hx5agent, ${builds[$i]}:"
  {
    printf 'tid\tname\tCPU s/hour (schedstat)\twake-ups/s\tvoluntary/s\tinvoluntary/s\n'
    awk -v s="$seconds" 'NR == FNR {r[$1] = $5; v[$1] = $6; w[$1] = $7; next}
         {printf "%s\t%s\t%.3f\t%.2f\t%.2f\t%.2f\n", $1, $2, ($5 - r[$1]) / 1e9 * 3600 / s,
                 ($6 + $7 - v[$1] - w[$1]) / s, ($6 - v[$1]) / s, ($7 - w[$1]) / s}' \
      "$work/agent.$i.0" "$work/agent.$i.1"
  } | align
done
