#!/usr/bin/env bash
# The disk map against du and ncdu on generated homes: each tool's time and peak memory, warm
# and with the page cache dropped (root only). Usage: bench/space.sh <scratch folder> [files...]
# Builds an optimised bench_space_scan of its own (the test build is sanitized).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=${1:?scratch folder}
shift
counts=("${@:-10000 1000000}")
mkdir -p "$scratch"
binary="$scratch/bench_space_scan"
sources=(bench/space_scan.cpp DriveCore/space/DiskMapper.cpp DriveCore/space/SpaceScan.cpp
  DriveCore/space/SpaceMeasure.cpp DriveCore/space/SpaceTools.cpp DriveCore/space/SpaceTypes.cpp
  DriveCore/space/SpaceWords.cpp DriveCore/space/SpaceLayout.cpp DriveCore/platform/ChildProcess.cpp
  DriveCore/platform/Places.cpp)
(cd "$here" && g++ -std=c++20 -O2 -DNDEBUG -I. "${sources[@]}" -lpugixml -pthread -o "$binary")

# One run in a child: seconds and peak resident kilobytes (wait4's ru_maxrss).
measure() {
  python3 - "$@" <<'PY'
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1); os.dup2(devnull, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(f"{time.monotonic() - start:.2f} {usage.ru_maxrss}")
PY
}

drop() { if [ "$(id -u)" -eq 0 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi; }

printf '| files | cache | du -s | ncdu -0 -x | scan | walk |\n|---|---|---|---|---|---|\n'
for count in ${counts[@]}; do
  home="$scratch/home-$count"
  [ -d "$home" ] || "$binary" generate "$home" "$count" > /dev/null
  for cache in warm cold; do
    row="| $count | $cache |"
    for tool in "du -s $home" "ncdu -0 -x -o /dev/null $home" "$binary scan $home" "$binary walk $home"; do
      if [ "$cache" = cold ]; then drop; else $tool > /dev/null 2>&1 || true; fi
      read -r seconds kilobytes < <(measure $tool)
      row="$row ${seconds} s, $((kilobytes / 1024)) MiB |"
    done
    echo "$row"
  done
done
