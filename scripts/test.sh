#!/usr/bin/env bash
# Installs what is missing, then runs two builds:
# 1. everything with AddressSanitizer and UndefinedBehaviorSanitizer, and every test;
# 2. the programs whose code runs on several threads with ThreadSanitizer, and their tests.
# Any sanitizer report fails the run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BREVANTO_BUILD_DIR:-$here/build-tests}"
tsan_build="${BREVANTO_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${BREVANTO_JOBS:-$(nproc)}"
# Many tests spend much of their time waiting (on a mount's uploads, an X server, a child
# program): on a small machine two tests a core keep the cores busy meanwhile (on two cores,
# three left them idle a tenth of the first run's time).
if (( jobs <= 4 )); then default_test_jobs=$(( jobs * 2 )); else default_test_jobs=$jobs; fi
test_jobs="${BREVANTO_TEST_JOBS:-$default_test_jobs}"

bash "$here/scripts/install-deps.sh"

# ctest starts the longest tests first when it knows how long each took: a fresh build folder
# gets the times of a run on two cores (tests/test-costs.txt, that run's CTestCostData.txt),
# so that no long test is left to run alone at the end.
seed_test_costs() {
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  [ -e "$costs" ] && return 0
  mkdir -p "$(dirname "$costs")"
  cp "$here/tests/test-costs.txt" "$costs"
}

# Both sanitizer builds are made by Clang, which compiles them in about half the processor time
# GCC takes (CMakeLists.txt says how far each optimises); the package and scripts/run.sh build
# with GCC, as Debian does. Benchmarks are never run as tests, so neither build makes them.
compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_SANITIZE=ON \
  -DBREVANTO_BENCH=OFF "${compilers[@]}"
cmake --build "$build" -j "$jobs"
seed_test_costs "$build"

# The ThreadSanitizer build runs beside the first run of the tests, on the processor time left
# while they wait (a fifth of it on two cores). As an idle-class job it never takes a core from
# a test that wants one.
cmake -S "$here" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_TSAN=ON \
  -DBREVANTO_BENCH=OFF "${compilers[@]}"
seed_test_costs "$tsan_build"
tsan_log="$tsan_build/build.log"
# A group of its own, so that a failed first run stops the compilers too.
setsid chrt --idle 0 cmake --build "$tsan_build" -j "$jobs" >"$tsan_log" 2>&1 &
tsan_pid=$!
trap 'kill -- "-$tsan_pid" 2>/dev/null || true' EXIT

# The environment of each build's tests (scripts/test-environment.sh): the sanitizers' options
# and suppressions, the Secret Service required, OpenMP on one thread.
source "$here/scripts/test-environment.sh"
(
  brevanto_test_environment "$build"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$test_jobs"
)
# Then tests that once failed on a loaded machine, from the groups whose waits depend most on
# its speed (the page server, mounts, X displays, streams), up to three times each with a core
# kept busy by stress-ng (scripts/stress-tests.sh): a wait that load outlasts fails here, not
# on a later change. About a minute on two cores, with the ThreadSanitizer's below.
timing_sensitive='ShareServerTest\.TheParser|MountTest\.AKill'
"$here/scripts/stress-tests.sh" "$build" 1 --repeat until-fail:3 -j "$test_jobs" -R \
  "^($timing_sensitive|NoTrayDesktop\.|PeoplePanelsTest\.ACompositor|DriveStream\.PiecesGivenBack)"

# What is left of it now has the cores to itself.
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
trap - EXIT
cat "$tsan_log"
if (( tsan_status != 0 )); then
  echo "test.sh: the ThreadSanitizer build failed" >&2
  exit "$tsan_status"
fi
(
  brevanto_test_environment "$tsan_build"
  ctest --test-dir "$tsan_build" --output-on-failure --no-tests=error "${brevanto_ctest_args[@]}" \
    -j "$test_jobs"
)
"$here/scripts/stress-tests.sh" "$tsan_build" 1 --repeat until-fail:3 -j "$test_jobs" \
  -R "^($timing_sensitive)"
