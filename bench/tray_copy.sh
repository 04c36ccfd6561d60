#!/usr/bin/env bash
# The drop tray's copy beside `cp -r`: 2,000 small files and a 1 GiB file into one mounted
# drive, in one run. Never run as a test.
#
#   bench/tray_copy.sh [build dir]   (default: build-release, with mountelle,
#                                     bench_volume_setup and bench_tray_copy built in Release)
#
# Every copy gets bytes of its own (the store would otherwise find the chunks it already has),
# the order is cp, tray, tray, cp so neither side always meets a busier disk, and the drive
# finishes uploading before the next copy starts. Prints a Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
tray=$build/bench/bench_tray_copy
for tool in "$mountelle" "$setup" "$tray"; do
  [ -x "$tool" ] || { echo "tray_copy.sh: $tool is missing; build it first" >&2; exit 1; }
done

small_count=2000
small_bytes=4096
big_mib=1024

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-tray-bench-XXXXXX")
home=$work/home
mnt=$work/drive
state_dir=

is_mounted() { grep -qF " $1 " /proc/self/mountinfo; }

cleanup() {
  local status=$?
  set +e
  if is_mounted "$mnt"; then
    fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null
  fi
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    for _ in $(seq 600); do flock -n "$state_dir" true && break; sleep 0.1; done
  fi
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Stored once status.json shows nothing pending or uploading.
wait_uploaded() {
  local i
  for i in $(seq 12000); do
    if python3 - "$state_dir" <<'EOF'; then return 0; fi
import json, os, sys
try:
    status = json.load(open(os.path.join(sys.argv[1], "status.json")))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if status.get("pending", 1) == 0 and not status.get("uploading") else 1)
EOF
    sleep 0.1
  done
  echo "tray_copy.sh: the drive did not finish uploading in 20 minutes" >&2
  return 1
}

make_source() {  # make_source <folder>: small files in a subfolder and one big file
  mkdir -p "$1/small"
  python3 - "$1/small" "$small_count" "$small_bytes" <<'EOF'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, "file-%05d.txt" % i), "wb") as f:
        f.write(os.urandom(size))
EOF
  head -c $((big_mib << 20)) /dev/urandom >"$1/big.bin"
  sync -f "$1"
  cat "$1/big.bin" >/dev/null
}

mkdir -p "$home" "$mnt"
state_dir=$(HOME=$home "$setup" "$home")
HOME=$home XDG_DATA_HOME=$home/data BREVANTO_SECRET_STORE=file "$mountelle" "$state_dir" "$mnt"
for _ in $(seq 300); do is_mounted "$mnt" && break; sleep 0.1; done
is_mounted "$mnt" || { echo "tray_copy.sh: the drive did not mount" >&2; exit 1; }

declare -a cp_times tray_times
run=0
for side in cp tray tray cp; do
  run=$((run + 1))
  source=$work/source-$run
  make_source "$source"
  echo "tray_copy.sh: run $run, $side" >&2
  if [ "$side" = cp ]; then
    mkdir "$mnt/cp-$run"
    t0=$(now)
    cp -r "$source" "$mnt/cp-$run/"
    t1=$(now)
    cp_times+=("$(elapsed "$t0" "$t1")")
    copied=$mnt/cp-$run/source-$run
  else
    tray_times+=("$("$tray" "$source" "$mnt")")
    copied=$mnt/source-$run
  fi
  cmp -s "$source/big.bin" "$copied/big.bin" || { echo "tray_copy.sh: $side copied other bytes" >&2; exit 1; }
  [ "$(ls "$copied/small" | wc -l)" -eq "$small_count" ] || { echo "tray_copy.sh: $side lost files" >&2; exit 1; }
  rm -rf "$source"
  wait_uploaded
done

cp_mean=$(awk -v a="${cp_times[0]}" -v b="${cp_times[1]}" 'BEGIN { printf "%.3f", (a + b) / 2 }')
tray_mean=$(awk -v a="${tray_times[0]}" -v b="${tray_times[1]}" 'BEGIN { printf "%.3f", (a + b) / 2 }')
echo "| $small_count × $small_bytes B + $big_mib MiB into the drive | runs (s) | mean (s) |"
echo "|---|---|---|"
echo "| \`cp -r\` | ${cp_times[0]}, ${cp_times[1]} | $cp_mean |"
echo "| the tray's copy | ${tray_times[0]}, ${tray_times[1]} | $tray_mean |"
awk -v t="$tray_mean" -v c="$cp_mean" 'BEGIN { printf "\ntray / cp: %.2f×\n", t / c }'
