#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own, with no session bus: the windows are
# real X windows, and nothing of a desktop session is reached. Xvfb picks the free display
# number itself (-displayfd), so tests started side by side never race for one.
set -euo pipefail
unset WAYLAND_DISPLAY
# No bus, said as an address that cannot be reached: with the address unset and a display set,
# libdbus forks to start a bus for the display, and under the address checker that fork of a
# process of many threads can hang before it runs anything, a child no test ends.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brevanto-no-session-bus
# Under the leak checker: what libdbus keeps until exit is not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp"

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run-with-display: Xvfb is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$number_file" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$number_file"' EXIT

for _ in $(seq 200); do
  [ -s "$number_file" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run-with-display: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$number_file" ]; then
  echo "run-with-display: Xvfb gave no display in 10 s" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"

status=0
"$@" || status=$?
exit "$status"
