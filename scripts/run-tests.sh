#!/usr/bin/env bash
# Runs the tests of a build tree through CTest, each test in a process of
# its own, in two runs:
#   1. the unit and component tests, a few per core;
#   2. the tests labelled "waits" or "slow" (the end-to-end tests: real
#      processes, several PCs in network namespaces, the Parts' timers on
#      the real clock). They mostly sleep, so many run at a time, however
#      few the cores.
#
#   scripts/run-tests.sh BUILD_DIR [--quick | --waits]
#
# --quick runs the first set only (a minute or two), --waits the second
# only. WAITS_JOBS sets how many tests of the second run at a time
# (default 8). Each run leaves its results as JUnit XML in
# BUILD_DIR/test-results/, where scripts/slowest-tests.py finds them. Exits
# non-zero when a test failed.
set -uo pipefail

build=${1:?usage: $0 BUILD_DIR [--quick | --waits]}
which=${2:-}
cores=$(nproc)
results="$(realpath "$build")/test-results"
mkdir -p "$results"

status=0
if [[ $which != --waits ]]; then
  rm -f "$results/unit.xml"
  ctest --test-dir "$build" --output-on-failure -j $((cores < 2 ? 4 : 2 * cores)) -LE 'waits|slow' \
    --output-junit "$results/unit.xml" || status=1
  echo "tests: unit and component tests done after $SECONDS s"
fi
if [[ $which != --quick ]]; then
  rm -f "$results/waits.xml"
  ctest --test-dir "$build" --output-on-failure -j "${WAITS_JOBS:-8}" -L 'waits|slow' \
    --output-junit "$results/waits.xml" || status=1
  echo "tests: waiting tests done after $SECONDS s"
fi
exit $status
