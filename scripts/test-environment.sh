# Sourced by scripts/test.sh and scripts/stress-tests.sh: the environment the tests of one
# build folder run in, chosen by how that folder was configured.
#   brevanto_test_environment BUILD_DIR
# exports it and sets `brevanto_ctest_args` to what ctest needs for that build (the
# ThreadSanitizer build made only the programs labelled "concurrent").

brevanto_test_environment() {
  local build="$1" cache="$1/CMakeCache.txt"
  if [ ! -f "$cache" ]; then
    echo "test-environment.sh: $build is not a configured build folder" >&2
    return 1
  fi
  # Secret Service: ctest runs the secret-store tests inside a private session bus with
  # gnome-keyring (tests/platform/secrets/run-with-keyring.sh); here a daemon that cannot be had
  # fails them instead of skipping them.
  export BREVANTO_REQUIRE_SECRET_SERVICE=1
  # Tesseract reads pictures on OpenMP threads that spin while they wait: beside other tests on a
  # small machine they burned several times the CPU of the reading itself.
  export OMP_THREAD_LIMIT=1
  brevanto_ctest_args=()
  if grep -q '^BREVANTO_SANITIZE:BOOL=ON$' "$cache"; then
    # Qt's X11 platform reads the keymap through libxkbcommon-x11, which hands strndup a bounded
    # buffer without a terminating zero: the strict string check would stop every test on a real
    # X server there, in code that is not ours. Only reports raised inside that library are let
    # go.
    printf 'interceptor_via_lib:libxkbcommon-x11.so.0\n' >"$build/asan-suppressions.txt"
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:suppressions=$build/asan-suppressions.txt"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  elif grep -q '^BREVANTO_TSAN:BOOL=ON$' "$cache"; then
    # The fake servers' HTTP library comes uninstrumented from Debian, so ThreadSanitizer cannot
    # see its own locking; reports whose stacks pass through it are not ours to act on. So does
    # the standard library's reference count of an exception handed between threads (a
    # future's): whichever thread lets go of it last frees it, unseen to be after the other's
    # last read.
    printf 'race:libcpp-httplib.so\nrace:std::__exception_ptr::exception_ptr::_M_release\n' \
      >"$build/tsan-suppressions.txt"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$build/tsan-suppressions.txt"
    brevanto_ctest_args=(-L concurrent)
  fi
}
