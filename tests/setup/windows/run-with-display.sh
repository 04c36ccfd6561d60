#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own (xvfb-run picks a free one), with no
# session bus: the windows are real X windows, and nothing of a desktop session is reached.
set -euo pipefail
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
# Under the leak checker: what libdbus keeps until exit is not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp"
if [ -n "${BREVANTO_DISPLAY_SESSION:-}" ]; then
  exec "$@"
fi
export BREVANTO_DISPLAY_SESSION=1
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$0" "$@"
