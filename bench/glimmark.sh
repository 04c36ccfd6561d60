#!/usr/bin/env bash
# The badges of 100,000 files of the mounted drive: `glimmark badge` beside
# `getfattr -n user.com.orvane.drive.kept` over the same files, one run each, both handed the
# same list by xargs. Never run as a test.
#
#   bench/glimmark.sh [build dir]    (default: build-release, with mountelle, glimmark and
#                                     bench_volume_setup built)
#
# A tenth of the files sit in a folder kept on this computer, so both tools meet values as
# well as absent attributes. Everything lives in one temporary folder (under $TMPDIR, else
# /var/tmp), removed at the end together with the mount, even when a step fails. Prints a
# Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
mountelle=$build/FileSystemExtension/mountelle
glimmark=${GLIMMARK:-$build/FinderExtension/glimmark}  # another build of it may be named
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$glimmark" "$setup"; do
  [ -x "$tool" ] || { echo "glimmark.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in getfattr setfattr fusermount3 xargs python3; do
  command -v "$tool" >/dev/null || { echo "glimmark.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

folders=${BENCH_FOLDERS:-100}  # of per_folder files each
per_folder=1000
kept_folders=10
attribute=user.com.orvane.drive.kept

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-glimmark-bench-XXXXXX")
home=$work/home
mnt=$work/drive
state_dir=

is_mounted() { grep -qF " $mnt " /proc/self/mountinfo; }

cleanup() {
  local status=$? i
  set +e
  if is_mounted; then
    fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null
  fi
  # The state directory stays locked until mountelle has flushed and shut down.
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    for i in $(seq 600); do flock -n "$state_dir" true && break; sleep 0.1; done
  fi
  # Never descend into a mount that is somehow still there.
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

echo "glimmark.sh: preparing in $work" >&2
mkdir -p "$home" "$mnt"
state_dir=$(HOME=$home "$setup" "$home")
HOME=$home XDG_DATA_HOME=$home/data BREVANTO_SECRET_STORE=file "$mountelle" "$state_dir" "$mnt"
for i in $(seq 300); do is_mounted && break; sleep 0.1; done
is_mounted || { echo "glimmark.sh: the drive did not mount" >&2; exit 1; }

echo "glimmark.sh: making $((folders * per_folder)) files" >&2
for f in $(seq 1 $folders); do
  folder=$(printf '%s/folder %04d' "$mnt" "$f")
  mkdir "$folder"
  (cd "$folder" && seq -f 'file %05g' 1 $per_folder | xargs -d '\n' touch)
done
for f in $(seq 1 $kept_folders); do
  setfattr -n user.com.orvane.drive.keep -v 1 "$(printf '%s/folder %04d' "$mnt" "$f")"
done

# The list both tools get, and a walk first so that neither pays for the first lookups.
find "$mnt" -type f -print0 | sort -z >"$work/files"
count=$(tr -cd '\0' <"$work/files" | wc -c)
# Measured on a quiet drive: every new item recorded (status.json shows nothing pending or
# uploading) and the kept folders' files kept (empty, they need nothing fetched).
quiet() {
  python3 - "$state_dir" <<'PY'
import json, os, sys
try:
    status = json.load(open(os.path.join(sys.argv[1], "status.json")))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if status.get("pending", 1) == 0 and not status.get("uploading") else 1)
PY
}
for i in $(seq 6000); do
  if quiet && ! printf '%s\0' "$mnt/folder "*/file* | head -z -n $((kept_folders * per_folder)) |
    xargs -0 "$glimmark" badge | grep -qv '^kept'; then
    break
  fi
  sleep 0.1
done

echo "glimmark.sh: reading $count badges with each tool" >&2
start=$(now)
xargs -0 -a "$work/files" getfattr --absolute-names -n "$attribute" >"$work/getfattr.out" 2>/dev/null || true
getfattr_seconds=$(elapsed "$start" "$(now)")

start=$(now)
xargs -0 -a "$work/files" "$glimmark" badge >"$work/glimmark.out"
glimmark_seconds=$(elapsed "$start" "$(now)")

# Both must have seen the same: as many kept items, every file answered once.
getfattr_kept=$(grep -c "^$attribute=\"kept\"$" "$work/getfattr.out" || true)
glimmark_kept=$(grep -c '^kept	' "$work/glimmark.out" || true)
glimmark_lines=$(wc -l <"$work/glimmark.out")
if [ "$getfattr_kept" != "$glimmark_kept" ] || [ "$glimmark_lines" != "$count" ]; then
  echo "glimmark.sh: the tools disagree: getfattr $getfattr_kept kept, glimmark $glimmark_kept kept in $glimmark_lines lines of $count" >&2
  exit 1
fi

ratio=$(awk -v a="$glimmark_seconds" -v b="$getfattr_seconds" 'BEGIN { printf "%.2f", a / b }')
cat <<TABLE
| $count files ($glimmark_kept kept) | seconds | per file |
|---|---|---|
| getfattr -n $attribute | $getfattr_seconds | $(awk -v s="$getfattr_seconds" -v n="$count" 'BEGIN { printf "%.1f µs", s / n * 1e6 }') |
| glimmark badge | $glimmark_seconds | $(awk -v s="$glimmark_seconds" -v n="$count" 'BEGIN { printf "%.1f µs", s / n * 1e6 }') |
| glimmark / getfattr | $ratio× | |
TABLE
