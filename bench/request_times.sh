#!/usr/bin/env bash
# What each FUSE request of a `cp -r` costs the copy, ours beside gocryptfs in one run. Never run
# as a test.
#
#   bench/request_times.sh [build dir] [files]     (defaults: build-release, 10000)
#
# A folder of 4 KiB files (sub-folders of 1,000) is copied into a fresh drive over a local
# folder store and into a fresh gocryptfs, each with `cp -r` + `sync -f`, while `perf` records
# the kernel's fuse:fuse_request_send and fuse:fuse_request_end (of that mount only); our
# uploads run during our copy and are let finish before gocryptfs's. Prints, per request kind,
# how many there were and the median and 90th percentile of the time from sending to its
# answer, and the time from the first request to the last answer. Root (perf records
# system-wide); run it pinned (taskset). Everything lives in one temporary folder, removed at
# the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
files=${2:-10000}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "request_times.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fusermount3 python3 flock perf; do
  command -v "$tool" >/dev/null || { echo "request_times.sh: $tool is missing" >&2; exit 1; }
done
[ "$files" -gt 0 ] && [ $((files % 1000)) -eq 0 ] ||
  { echo "request_times.sh: $files is not a positive multiple of 1000" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-request-times-XXXXXX")
source "$root/bench/drives.sh"

make_source "$work/source" "$files"
start_ours
start_gocryptfs
cat "$work/source"/*/* >/dev/null  # the source read from memory by both

for which in ours gocryptfs; do
  if [ "$which" = ours ]; then target=$ours_mnt; else target=$gocryptfs_mnt; fi
  perf record -q -o "$work/$which.data" -e fuse:fuse_request_send -e fuse:fuse_request_end -a \
    -- sh -c 'cp -r "$1" "$2" && sync -f "$2"' copy "$work/source" "$target/source" 2>/dev/null
  perf script -i "$work/$which.data" -F time,event,trace 2>/dev/null >"$work/$which.txt"
  # Our uploads run during our copy, as they do for a person, and are let finish before
  # gocryptfs copies, so that its requests never share the disk with them.
  [ "$which" = ours ] && wait_ours_uploaded 0 "$files"
  echo "$which, $files files:"
  # Only this mount's requests: the kernel names the connection by the mount's device.
  python3 - "$work/$which.txt" "$(stat -c %d "$target")" <<'PY'
import collections, re, sys
connection = sys.argv[2]
sent, times = {}, collections.defaultdict(list)
first = last = None
for line in open(sys.argv[1]):
    m = re.match(r"\s*([\d.]+):\s+fuse:(fuse_request_\w+):\s+connection (\d+) req (\d+)(.*)", line)
    if not m or m.group(3) != connection:
        continue
    at, event, key = float(m.group(1)), m.group(2), (m.group(3), m.group(4))
    if event == "fuse_request_send":
        kind = re.search(r"\((\w+)\)", m.group(5))
        sent[key] = (at, kind.group(1) if kind else "?")
        first = at if first is None else first
    elif event == "fuse_request_end" and key in sent:
        began, kind = sent.pop(key)
        times[kind].append((at - began) * 1e6)
        last = at
for kind, spans in sorted(times.items(), key=lambda item: -sum(item[1])):
    spans.sort()
    n = len(spans)
    print("  %-16s %7d  median %6.0f µs  p90 %6.0f µs"
          % (kind, n, spans[n // 2], spans[int(n * 0.9)]))
if first is not None and last is not None:
    print("  first request to last answer: %.3f s" % (last - first))
PY
done
