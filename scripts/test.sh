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
# program): on a small machine one and a half tests a core keep the cores busy meanwhile.
if (( jobs <= 4 )); then default_test_jobs=$(( (jobs * 3 + 1) / 2 )); else default_test_jobs=$jobs; fi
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

# Benchmarks are never run as tests, so neither sanitizer build makes them.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_SANITIZE=ON \
  -DBREVANTO_BENCH=OFF
cmake --build "$build" -j "$jobs"
seed_test_costs "$build"

# The ThreadSanitizer build runs beside the first run of the tests, on the processor time left
# while they wait (a fifth of it on two cores). As an idle-class job it never takes a core from
# a test that wants one.
cmake -S "$here" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_TSAN=ON \
  -DBREVANTO_BENCH=OFF
seed_test_costs "$tsan_build"
tsan_log="$tsan_build/build.log"
# A group of its own, so that a failed first run stops the compilers too.
setsid chrt --idle 0 cmake --build "$tsan_build" -j "$jobs" >"$tsan_log" 2>&1 &
tsan_pid=$!
trap 'kill -- "-$tsan_pid" 2>/dev/null || true' EXIT

# Secret Service: ctest runs the secret-store tests inside a private session bus with
# gnome-keyring (tests/platform/secrets/run-with-keyring.sh); here a daemon that cannot be had
# fails them instead of skipping them.
export BREVANTO_REQUIRE_SECRET_SERVICE=1
# Tesseract reads pictures on OpenMP threads that spin while they wait: beside other tests on a
# small machine they burned several times the CPU of the reading itself.
export OMP_THREAD_LIMIT=1

# Qt's X11 platform reads the keymap through libxkbcommon-x11, which hands strndup a bounded
# buffer without a terminating zero: the strict string check would stop every test on a real
# X server there, in code that is not ours. Only reports raised inside that library are let go.
printf 'interceptor_via_lib:libxkbcommon-x11.so.0\n' >"$build/asan-suppressions.txt"
(
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:suppressions=$build/asan-suppressions.txt"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$test_jobs"
)

# What is left of it now has the cores to itself.
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
trap - EXIT
cat "$tsan_log"
if (( tsan_status != 0 )); then
  echo "test.sh: the ThreadSanitizer build failed" >&2
  exit "$tsan_status"
fi
# The fake servers' HTTP library comes uninstrumented from Debian, so ThreadSanitizer cannot
# see its own locking; reports whose stacks pass through it are not ours to act on. So does the
# standard library's reference count of an exception handed between threads (a future's):
# whichever thread lets go of it last frees it, unseen to be after the other's last read.
printf 'race:libcpp-httplib.so\nrace:std::__exception_ptr::exception_ptr::_M_release\n' \
  >"$tsan_build/tsan-suppressions.txt"
(
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$tsan_build/tsan-suppressions.txt"
  ctest --test-dir "$tsan_build" --output-on-failure --no-tests=error -L concurrent -j "$test_jobs"
)
