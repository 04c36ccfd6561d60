#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Any sanitizer report fails the run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BREVANTO_BUILD_DIR:-$here/build-tests}"
jobs="${BREVANTO_JOBS:-$(nproc)}"

bash "$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_SANITIZE=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Secret Service: ctest runs the secret-store tests inside a private session bus with
# gnome-keyring (tests/platform/secrets/run-with-keyring.sh); here a daemon that cannot be had
# fails them instead of skipping them.
export BREVANTO_REQUIRE_SECRET_SERVICE=1

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
