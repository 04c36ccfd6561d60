#!/usr/bin/env bash
# The app's windows on a real X display: Xvfb with a tray host (trayer), the built app over
# homes in one temporary folder. Prints bench_app_frames's table: the set-up window's first
# frame, the panel's first frame from the click, the main window's first frame from "Open Home"
# and Quit; then the app's CPU with each window open and at rest, drawn in software. Never run
# as a test; run it on the cores kept for measurements:
#
#   taskset -c 6,7 bench/app_frames.sh [build dir] [rounds] [files]
#   (default: build-release, 5 rounds, 50,000 files in the home)
#
# BENCH_LOADS=0 leaves out the rounds at rest beside a busy disk and under uploads.
# BENCH_SCALE=2 draws at two pixels a point on a larger screen (the first-frame rounds read the
# panel at one: run them with 0 rounds there).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rounds=${2:-5}
files=${3:-50000}
app=$build/Brevanto/Brevanto
bench=${BENCH_APP_FRAMES:-$build/bench/bench_app_frames}
for tool in "$app" "$bench" "$build/FileSystemExtension/mountelle"; do
  [ -x "$tool" ] || { echo "app_frames.sh: $tool is missing; build it first" >&2; exit 1; }
done
for program in Xvfb trayer xdotool; do
  command -v "$program" >/dev/null || { echo "app_frames.sh: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-frames-XXXXXX")
number=$work/display
server=""
tray=""
cleanup() {
  # Quit leaves the test drive mounted: it goes with the folder.
  # (mountinfo writes a space in a path as \040.)
  awk '{print $5}' /proc/self/mountinfo | grep -F "$work/" | while read -r point; do
    point=$(printf '%b' "$point")
    fusermount3 -u "$point" 2>/dev/null || umount "$point" 2>/dev/null || true
  done
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
scale=${BENCH_SCALE:-1}
screen=1600x1000x24
if [ "$scale" != 1 ]; then
  screen=2560x1600x24
  export QT_SCALE_FACTOR=$scale
fi
Xvfb -displayfd 3 -screen 0 $screen -nolisten tcp -noreset 3>"$number" 2>/dev/null &
server=$!
for _ in $(seq 200); do [ -s "$number" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' <"$number")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  --transparent true --alpha 0 --tint 0x202020 --expand false >/dev/null 2>&1 &
tray=$!
sleep 1

export BREVANTO_MOUNT_PROGRAM=$build/FileSystemExtension/mountelle
"$bench" "$app" "$work" "$rounds" "$files"
