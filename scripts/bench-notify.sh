#!/usr/bin/env bash
# How fast a controller's members hear of a power failure: for each count
# N, runs a controller C and N members, each hx5agent in a network
# namespace of its own on one bridge (scripts/lib/lan.sh, as the demo),
# waits until every member is in contact with C, fails the mains on C's
# UPS simulator and prints, from C's read of the alarm (the simulator's
# frame log gets the alarm read, command 0x35) to each member's first
# diagnostics line after it, the minimum, median and maximum in
# milliseconds; and when C's own control logged the failure. A follower
# at real-time priority stamps each line of those logs as it is written
# (the logs themselves keep seconds); the last run's stamped lines stay in
# BUILD/bench-notify/stamped.log.
#
#   scripts/bench-notify.sh [--members N,N,...] [--settle SECONDS] [BUILD]
#
# --members: the counts, 1 to 63 each (default 2,16,63); --settle: the
# wait after the last member is in contact (default 5). BUILD defaults to
# build; each count runs in BUILD/bench-notify (made anew). Needs root.
# Pin it to some cores with taskset; every process it starts stays there.
set -euo pipefail

usage() {
  echo "usage: bench-notify.sh [--members N,N,...] [--settle SECONDS] [BUILD]  (N 1 to 63)" >&2
  exit 2
}
counts=2,16,63
settle=5
build_arg=build
while [ $# -gt 0 ]; do
  case "$1" in
    --members) [ $# -ge 2 ] || usage; counts=$2; shift 2 ;;
    --settle) [ $# -ge 2 ] || usage; settle=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) build_arg=$1; shift ;;
  esac
done
[[ $counts =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
IFS=, read -r -a members_of_run <<< "$counts"
for n in "${members_of_run[@]}"; do [ "$n" -ge 1 ] && [ "$n" -le 63 ] || usage; done
[[ $settle =~ ^[0-9]+$ ]] || usage

[ -x "$build_arg/bin/hx5agent" ] || { echo "bench-notify: no $build_arg/bin/hx5agent: build first" >&2; exit 1; }
build=$(cd "$build_arg" && pwd)
[ "$(id -u)" -eq 0 ] || exec sudo "$0" --members "$counts" --settle "$settle" "$build"
here=$(cd "$(dirname "$0")" && pwd)
lan_dir="$build/bench-notify"
. "$here/lib/lan.sh"

follower=""
work=$(mktemp -d)
finish() {
  stop_follower
  lan_end
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each line of the files, as it is written: "seconds.milliseconds file
# line". In a session of its own, so one kill of its group ends it whole.
start_follower() {
  local rt=() stamp='BEGIN {$| = 1} if (/^==> (.*) <==$/) {$file = $1; next} next if /^$/; printf "%.3f %s %s", time, $file, $_'
  command -v chrt > /dev/null && rt=(chrt -f 20)
  # $1: how many words the real-time prefix has, $2: the stamping, then the prefix and the files.
  setsid bash -c '"${@:3:$1}" tail -n 0 -F "${@:3+$1}" 2> /dev/null | "${@:3:$1}" perl -MTime::HiRes=time -ne "$2"' \
    follow ${#rt[@]} "$stamp" "${rt[@]}" "$@" > "$lan_dir/stamped.log" &
  follower=$!
}
stop_follower() {
  [ -n "$follower" ] && kill -- -"$follower" 2> /dev/null || true
  follower=""
}

one_run() {
  local n=$1 i pc
  rm -rf "$lan_dir"
  lan_begin "hxbn$$"
  lan_add_pc c 198.51.100.10 C
  lan_make_controller c
  for i in $(seq "$n"); do
    lan_add_pc "m$i" "198.51.100.$((10 + i))" "M$i"
    lan_make_member "m$i"
  done
  lan_start_ups
  for pc in "${lan_pcs[@]}"; do lan_start "$pc"; done

  local deadline=$((SECONDS + 120 + 2 * n))
  until [ "$(lan_members_in_contact c)" -ge "$n" ]; do
    if [ $SECONDS -ge $deadline ]; then
      echo "bench-notify: $n members: only $(lan_members_in_contact c) in contact with C after $((120 + 2 * n)) s" >&2
      return 1
    fi
    sleep 1
  done
  sleep "$settle"

  local logs=("$lan_dir/ups-frames.log" "$lan_dir/c/diag.log")
  for i in $(seq "$n"); do logs+=("$lan_dir/m$i/diag.log"); done
  start_follower "${logs[@]}"
  sleep 1  # the follower is watching
  local failed
  failed=$(date +%s.%N)
  "$here/ups-control" "$lan_dir/ups.control" alarm 57 on > /dev/null
  # Every member's first line, or 20 s.
  deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(awk '$2 ~ /\/m[0-9]+\/diag.log$/ {seen[$2] = 1} END {print length(seen)}' "$lan_dir/stamped.log")" -ge "$n" ] && break
    sleep 0.2
  done
  sleep 0.5
  stop_follower
  lan_end

  awk -v n="$n" -v failed="$failed" '
    function ms(t) { return sprintf("%.0f", (t - read) * 1000) }
    $1 < failed { next }
    !read && $2 ~ /ups-frames.log$/ && $3 == "AB" && $4 == "01" && $5 == "35" { read = $1; next }
    !read { next }
    $2 ~ /\/c\/diag.log$/ && !control { control = $1 }
    $2 ~ /\/m[0-9]+\/diag.log$/ && !($2 in first) { first[$2] = $1; late[++k] = $1 - read }
    END {
      if (!read) { printf "%d members: no alarm read seen\n", n; exit 1 }
      # insertion sort: k is at most 63
      for (i = 2; i <= k; i++) { v = late[i]; for (j = i - 1; j >= 1 && late[j] > v; j--) late[j + 1] = late[j]; late[j + 1] = v }
      median = k % 2 ? late[(k + 1) / 2] : (late[k / 2] + late[k / 2 + 1]) / 2
      printf "%d\t%d\t%s\t%.0f\t%.0f\t%.0f\n", n, k, control ? ms(control) : "-", late[1] * 1000, median * 1000, late[k] * 1000
    }' "$lan_dir/stamped.log"
}

# Lines of tab-separated cells as aligned columns.
align() {
  awk -F'\t' '{rows[NR] = $0; for (i = 1; i <= NF; i++) if (length($i) > w[i]) w[i] = length($i)}
    END {for (r = 1; r <= NR; r++) {n = split(rows[r], c, "\t"); line = ""
           for (i = 1; i < n; i++) line = line sprintf("%-" (w[i] + 2) "s", c[i])
           print line c[n]}}'
}

cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo "member notice of a power failure, from C's read of the alarm, in ms ($build)"
echo "machine: ${cpu:-unknown CPU}, $(nproc --all) CPUs (this run on $(taskset -pc $$ | sed 's/.*: //')), Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'members\theard\tC logged\tmin\tmedian\tmax\n' > "$work/table"
for n in "${members_of_run[@]}"; do one_run "$n" >> "$work/table"; done
align < "$work/table"
