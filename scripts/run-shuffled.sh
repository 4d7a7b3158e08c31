#!/usr/bin/env bash
# Runs every test program of a build tree once in one process, its tests
# shuffled and repeated (--gtest_shuffle --gtest_repeat=3), so that a test
# that passes only alone or only after another one fails here. CTest runs
# each test in a process of its own and cannot see that.
#
#   scripts/run-shuffled.sh BUILD_DIR [JOBS] [PROGRAM_NAME_TO_SKIP...]
#
# Tests named Slow* (label "slow": minutes of real time each) are left
# out, and the end-to-end program, whose tests each run their own
# processes for up to minutes, is shuffled once rather than three times.
# SHUFFLE_REPEAT sets the repeats of the others (default 3). Programs
# run JOBS at a time (default 4), the longest first. Each one's output
# goes to BUILD_DIR/shuffled/NAME.log; a failing program's failures are
# printed with the seed that reproduces its order. Exits non-zero when any
# program failed.
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [JOBS] [SKIP...]}" && pwd)
jobs=${2:-4}
shift $(( $# >= 2 ? 2 : 1 ))
skip=" $* "

logs="$build/shuffled"
rm -rf "$logs"
mkdir -p "$logs"

# The end-to-end program runs longest: it goes first.
programs=()
for program in "$build/bin/e2e_tests" "$build"/bin/*_tests "$build/tests/ui_drivers/hx5console"; do
  name=$(basename "$program")
  [[ -x $program ]] || continue
  [[ $skip == *" $name "* ]] && continue
  [[ " ${programs[*]-} " == *" $program "* ]] && continue
  programs+=("$program")
done

run_one() {
  local program=$1 logs=$2 build=$3
  local name started code repeat=${SHUFFLE_REPEAT:-3}
  name=$(basename "$program")
  [[ $name == e2e_tests ]] && repeat=1
  started=$SECONDS
  HX5_BIN_DIR="$build/bin" timeout --kill-after=30 2400 "$program" \
    --gtest_shuffle --gtest_repeat=$repeat --gtest_random_seed=0 --gtest_filter='-*.Slow*' >"$logs/$name.log" 2>&1
  code=$?
  echo "$code $((SECONDS - started))" >"$logs/$name.result"
}
export -f run_one
export SHUFFLE_REPEAT

started=$SECONDS
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$logs" "$build"

passed=0
failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  read -r code seconds 2>/dev/null <"$logs/$name.result" || { code=255; seconds=?; }
  if [[ $code -eq 0 ]]; then
    passed=$((passed + 1))
    echo "shuffled: $name passed ($seconds s)"
  else
    failed=$((failed + 1))
    seed=$(grep -m1 -o 'with a seed of [0-9]*' "$logs/$name.log" | grep -o '[0-9]*$')
    echo "shuffled: $name FAILED with exit code $code ($seconds s); rerun with" \
      "--gtest_shuffle --gtest_repeat=3 --gtest_random_seed=${seed:-?}"
    grep -E -B3 -A30 'Failure$|FAILED|runtime error|ERROR: (Address|Leak)Sanitizer' "$logs/$name.log" |
      head -n 400
  fi
done
echo "shuffled runs of $build took $((SECONDS - started)) s"
echo "shuffled: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
