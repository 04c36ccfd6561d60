#!/usr/bin/env bash
# fio's 4 KiB random reads and writes inside one big file, as a database or a virtual machine's
# disk does them: our drive over a local folder store beside gocryptfs and a plain ext4 folder
# (the host's disk), in turn each round. Never run as a test; needs root (it drops the page
# cache).
#
#   bench/random_io.sh [build dir] [rounds] [MiB] [seconds]
#       (defaults: build-release, 3 rounds, a file of 512 MiB, 20 s a run; needs the Release
#        build of mountelle and bench_volume_setup, gocryptfs and fio)
#
# Each round, for each of the three: a cold start (ours and gocryptfs remounted, ours with its
# chunk caches emptied; then the page cache dropped), fio's random reads (psync, one job, queue
# depth 1) for the given time, then random writes into the same file with an fsync every 32
# writes. Before the next round our drive's uploads of those writes are let finish, so that its
# reads come from the store again. Prints every round's reads and writes a second and medians.
#
# Run it pinned (taskset): mountelle, gocryptfs and fio inherit the CPUs. Everything lives in
# one temporary folder (under $TMPDIR, else /var/tmp), removed at the end with every mount.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rounds=${2:-3}
mib=${3:-512}
seconds=${4:-20}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "random_io.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fio fusermount3 python3 flock; do
  command -v "$tool" >/dev/null || { echo "random_io.sh: $tool is missing" >&2; exit 1; }
done
[ -w /proc/sys/vm/drop_caches ] || { echo "random_io.sh: needs root to drop the page cache" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-random-io-XXXXXX")
source "$root/bench/drives.sh"
plain=$work/plain

remount_ours_cold() {
  unmount "$ours_mnt"
  wait_released
  rm -rf "$state_dir/cache" "$state_dir/kept"
  mount_ours
}
cold_start() {  # cold_start <ours|gocryptfs|plain>
  case $1 in
    ours) remount_ours_cold ;;
    gocryptfs) remount_gocryptfs ;;
  esac
  sync
  echo 3 >/proc/sys/vm/drop_caches
}
folder_of() {
  case $1 in ours) echo "$ours_mnt" ;; gocryptfs) echo "$gocryptfs_mnt" ;; plain) echo "$plain" ;; esac
}

# fio_iops <file> <randread|randwrite>: the operations a second over the run
fio_iops() {
  local extra=()
  [ "$2" = randwrite ] && extra=(--fsync=32)
  fio --name=bench --filename="$1" --rw="$2" --bs=4k --size="${mib}m" --ioengine=psync \
    --numjobs=1 --iodepth=1 --time_based --runtime="$seconds" --randrepeat=0 \
    --output-format=json "${extra[@]}" >"$work/fio.json"
  python3 - "$work/fio.json" "$2" <<'EOF'
import json, sys
job = json.load(open(sys.argv[1]))["jobs"][0]
print("%.0f" % job["read" if sys.argv[2] == "randread" else "write"]["iops"])
EOF
}

echo "random_io.sh: preparing in $work" >&2
start_ours
start_gocryptfs
mkdir -p "$plain"
head -c $((mib << 20)) /dev/urandom >"$work/source"
for name in ours gocryptfs plain; do
  dd if="$work/source" of="$(folder_of $name)/big.bin" bs=1M conv=fsync status=none
done
rm -f "$work/source"
wait_ours_uploaded

declare -A reads writes
for ((round = 1; round <= rounds; round++)); do
  for name in ours gocryptfs plain; do
    cold_start $name
    reads[$name]+="$(fio_iops "$(folder_of $name)/big.bin" randread) "
    writes[$name]+="$(fio_iops "$(folder_of $name)/big.bin" randwrite) "
  done
  wait_ours_uploaded
  echo "random_io.sh: round $round of $rounds: reads a second ours / gocryptfs / ext4" \
    "$(for n in ours gocryptfs plain; do echo "${reads[$n]}" | awk '{ printf "%s ", $NF }'; done)," \
    "writes $(for n in ours gocryptfs plain; do echo "${writes[$n]}" | awk '{ printf "%s ", $NF }'; done)" >&2
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
row() {  # row <label> <array name> <goal: "more" than gocryptfs>
  local -n values=$2
  local o g p
  o=$(echo "${values[ours]}" | median)
  g=$(echo "${values[gocryptfs]}" | median)
  p=$(echo "${values[plain]}" | median)
  echo "| $1 | ${values[ours]% } (median $o) | ${values[gocryptfs]% } (median $g) |" \
    "${values[plain]% } (median $p) | $(awk -v a="$o" -v b="$g" 'BEGIN { printf "%.2f", a / b }') |" \
    "$(awk -v a="$o" -v b="$g" 'BEGIN { print (a >= b ? "yes" : "no") }') |"
}
echo
echo "$(uname -srm), $(getconf _NPROCESSORS_ONLN) cores ($(python3 -c 'import os; print(len(os.sched_getaffinity(0)))') usable);" \
  "$(gocryptfs -version | head -1 | cut -d';' -f1); $(fio --version); $mib MiB file, $seconds s a run, $rounds rounds"
echo
echo "| 4 KiB at random, from a cold start | Brevanto, a second | gocryptfs | ext4 | Ours ÷ gocryptfs | Goal ≥ 1 met |"
echo "|---|---|---|---|---|---|"
row "Reads" reads
row "Writes, fsync every 32" writes
