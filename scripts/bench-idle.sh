#!/usr/bin/env bash
# The idle cost of the service: runs hx5agent as a controller with the UPS
# simulator on a pty, as the demo's controller runs, once for every build
# folder given, all at the same time, waits until each has linked to its
# UPS and settled, then measures a window and prints one table: CPU time
# per hour, wake-ups (context switches of all threads) per second, threads,
# memory and the frames sent to the UPS, and the same per thread.
# The figures are printed, not judged: a benchmark, not a test.
#
#   scripts/bench-idle.sh [--window SECONDS] [--settle SECONDS] [BUILD ...]
#
# BUILD defaults to build. Give an older build beside the new one (say one
# of the starting commit in build-old) to compare them on the same machine
# at the same time. Each run lives in BUILD/bench-idle (made anew).
set -euo pipefail

window=120
settle=15
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --window) window=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-idle: unknown option $1" >&2; exit 2 ;;
    *) builds+=("$1"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=(build)

tick=$(getconf CLK_TCK)
shipped="$(cd "$(dirname "$0")/.." && pwd)/resources/alerts"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts the simulator and the service of build number $1 in folder $2.
# Every run has its own root, program folder and loopback ports.
start_run() {
  local n=$1 build=$2
  local bench="$build/bench-idle"
  local root="$bench/root" home="$bench/home"
  rm -rf "$bench"
  mkdir -p "$root/etc/halvo-nex" "$root/run" "$home"
  printf 'hx5umb\t%d/udp\nhx5um\t%d/udp\n' $((3568 + 10 * n)) $((3569 + 10 * n)) > "$root/etc/services"
  [ -f /etc/os-release ] && cp /etc/os-release "$root/etc/os-release"
  local ups="$root/run/ups"
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\nEventLogFile=%s\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts]\nCOM1=%s\n' \
    "$bench/diag.log" "$ups" > "$root/etc/halvo-nex/registry.ini"
  HX5_ROOT="$root" HX5_HOME="$home" "$build/bin/hx5data" make-config --role controller \
    --type 5 --port COM1 --group BENCH > /dev/null
  # The shipped alert files, as make-config puts them, for an older build
  # whose hx5data brings none: without them the start-up stops in phase 7.
  if [ ! -f "$home/HXAALT.CFG" ]; then
    for file in "$shipped"/*; do iconv -f UTF-8 -t CP932 "$file" > "$home/${file##*/}"; done
    for file in "$home"/HXAALT*.DEF; do cp "$file" "${file%.DEF}.CFG"; done
  fi
  : > "$bench/ups-frames.log"
  "$build/bin/upssim" --link "$ups" --baud 2400 --offer 9600,38400 --log "$bench/ups-frames.log" \
    --control "$bench/ups.control" > /dev/null 2>&1 &
  simpid[n]=$!
  pids+=("$!")
  for _ in $(seq 50); do [ -e "$ups" ] && break; sleep 0.1; done
  HX5_ROOT="$root" HX5_HOME="$home" "$build/bin/hx5agent" > "$bench/agent.out" 2>&1 < /dev/null &
  agentpid[n]=$!
  pids+=("$!")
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

declare -a simpid agentpid
for i in "${!builds[@]}"; do
  [ -x "${builds[$i]}/bin/hx5agent" ] || { echo "bench-idle: no ${builds[$i]}/bin/hx5agent" >&2; exit 2; }
  build=$(cd "${builds[$i]}" && pwd)  # the registry store takes absolute paths only
  builds[i]=$build
  start_run "$i" "$build"
done

for i in "${!builds[@]}"; do
  for _ in $(seq 600); do linked "${builds[$i]}" && break; sleep 0.1; done
  linked "${builds[$i]}" || { echo "bench-idle: ${builds[$i]}: no link to the UPS within 60 s" >&2; exit 1; }
  kill -0 "${agentpid[$i]}" 2> /dev/null || { echo "bench-idle: ${builds[$i]}: hx5agent ended" >&2; exit 1; }
done
sleep "$settle"

work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT
take() {  # $1: 0 before the window, 1 after it
  local i
  for i in "${!builds[@]}"; do
    sample_threads "${agentpid[$i]}" > "$work/agent.$i.$1"
    sample_threads "${simpid[$i]}" > "$work/sim.$i.$1"
    process_ticks "${agentpid[$i]}" > "$work/agent-ticks.$i.$1"
    process_ticks "${simpid[$i]}" > "$work/sim-ticks.$i.$1"
    wc -l < "${builds[$i]}/bench-idle/ups-frames.log" > "$work/frames.$i.$1"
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
echo "hx5agent at idle as a controller with its UPS (upssim), ${seconds} s window after ${settle} s settled"
echo "machine: ${cpu:-unknown CPU}, $(nproc) CPUs, Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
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
      local n0 n1
      n0=$(wc -l < "$work/agent.$i.0")
      n1=$(wc -l < "$work/agent.$i.1")
      printf '\t%s' "$(awk -v s="$seconds" -v hz="$tick" -v pt="$pt" -v run="$run" -v wake="$wake" -v voluntary="$voluntary" \
        -v n0="$n0" -v n1="$n1" -v frames="$frames" -v rss="$rss" -v pss="$pss" -v st="$st" \
        -v simrun="$simrun" -v simwake="$simwake" "BEGIN {$expr}")"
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
