#!/usr/bin/env bash
# The drive-full card's jobs on a freshly mounted drive over a local folder store: emptying
# Recently Deleted beside rm -rf, and the largest-folder walk beside du. Never run as a test.
#
#   bench/panel_room.sh [build dir] [files]   (default: build-release, 100000 files)
#
# Everything lives in one temporary folder, removed at the end with the mount.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
files=${2:-100000}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
bench=$build/bench/bench_panel_room
for tool in "$mountelle" "$setup" "$bench"; do
  [ -x "$tool" ] || { echo "panel_room.sh: $tool is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-panel-bench-XXXXXX")
point=$work/home/Drive
cleanup() {
  if grep -qF " $point " /proc/self/mountinfo; then fusermount3 -u "$point" || fusermount3 -u -z "$point"; fi
  # The program lets go of the state directory once it has flushed.
  for _ in $(seq 100); do pgrep -f "$mountelle $work" >/dev/null || break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/data BREVANTO_SECRET_STORE=file
mkdir -p "$point"
state=$("$setup" "$HOME")
"$mountelle" "$state" "$point"
"$bench" "$point" "$files"
