#!/usr/bin/env bash
# Runs the tests of a build folder N times in a row while stress-ng keeps a core busy, as a
# loaded CI machine would, and names every test that failed in any of the runs.
#   scripts/stress-tests.sh BUILD_DIR N [ctest arguments...]
# e.g. scripts/stress-tests.sh build-tests 5 -j 3
#      scripts/stress-tests.sh build 3 -R 'TrayX11Test|ShareServerTest' --repeat until-fail:2
# BREVANTO_STRESS_CPUS sets how many cores stress-ng keeps busy (1). The environment is the one
# scripts/test.sh runs that kind of build in. Exits non-zero when any test failed in any run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (( $# < 2 )) || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 BUILD_DIR N [ctest arguments...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
runs="$2"
shift 2
cpus="${BREVANTO_STRESS_CPUS:-1}"

# shellcheck source=scripts/test-environment.sh
source "$here/scripts/test-environment.sh"
brevanto_test_environment "$build"

if ! command -v stress-ng >/dev/null; then
  echo "stress-tests.sh: stress-ng is not installed (scripts/install-deps.sh brings it)" >&2
  exit 1
fi
# In this script's process group, so that whatever ends the group ends it too; its own
# workers go with it when it is told to stop.
stress-ng --cpu "$cpus" --quiet &
stress_pid=$!
stop_stress() { kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true; }
trap stop_stress EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

failed_list="$build/Testing/Temporary/LastTestsFailed.log"
declare -A failures=()  # test name -> the runs it failed in
failed_runs=0
for (( run = 1; run <= runs; run++ )); do
  echo "stress-tests.sh: run $run of $runs, with $cpus core(s) under stress-ng"
  rm -f "$failed_list"
  status=0
  ctest --test-dir "$build" --output-on-failure --no-tests=error "${brevanto_ctest_args[@]}" \
    "$@" || status=$?
  (( status == 0 )) && continue
  failed_runs=$(( failed_runs + 1 ))
  if [ ! -s "$failed_list" ]; then
    failures["(ctest itself, status $status)"]+=" $run"
    continue
  fi
  # Lines of "<number>:<name>".
  while IFS= read -r line; do
    failures["${line#*:}"]+=" $run"
  done <"$failed_list"
done

if (( failed_runs == 0 )); then
  echo "stress-tests.sh: every test passed in each of the $runs run(s)"
  exit 0
fi
echo "stress-tests.sh: $failed_runs of $runs run(s) failed; each test that failed, and in which runs:"
for name in "${!failures[@]}"; do
  echo "  $name:${failures[$name]}"
done | sort
exit 1
