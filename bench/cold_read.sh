#!/usr/bin/env bash
# Cold reads of the mounted drive beside gocryptfs, alternating round by round: a file of
# 512 MiB read whole after a remount, and 1,000 random files of 4 KiB (out of 2,000) read
# after a remount. Prints the median of each and the ratio of times (> 1: ours slower).
# Never run as a test.
#
#   bench/cold_read.sh [build dir] [rounds]   (default: build-release, 5 rounds; needs the
#                                              Release build of mountelle and bench_volume_setup)
#   KEEP_AWAKE=1 bench/cold_read.sh ...       the same with idle CPUs kept from halting
#                                              (see keep_awake in drives.sh)
#   SMALL_COUNT=100000 bench/cold_read.sh ... the random files out of a folder of that many
#   STEPS=small bench/cold_read.sh ...        only the small files (or only "big")
#   DROP_CACHES=1 bench/cold_read.sh ...      the host's page cache dropped before every cold
#                                              read (needs root; slows every other program on
#                                              the machine for a moment)
#   DRIVES=<folder> bench/cold_read.sh ...    both drives kept in <folder> (made and filled on
#                                              the first run, reused by the next ones with the
#                                              same SMALL_COUNT and STEPS); never removed
#
# Our drive's small files are made through the engine (bench_volume_fill) and uploaded before
# its first mount: the drive a person has after copying the folder in, in minutes rather than
# the half hour 100,000 creates through a mount take. Everything else lives in one temporary
# folder (under $TMPDIR, else /var/tmp), removed at the end together with every mount, even
# when a step fails. A remount empties the kernel's cache of
# the mount; without DROP_CACHES not the host's page cache of the folders below (the same for
# both).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rounds=${2:-5}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
fill_tool=$build/bench/bench_volume_fill
for tool in "$mountelle" "$setup" "$fill_tool"; do
  [ -x "$tool" ] || { echo "cold_read.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fusermount3 python3; do
  command -v "$tool" >/dev/null || { echo "cold_read.sh: $tool is missing" >&2; exit 1; }
done

big_mib=512
small_count=${SMALL_COUNT:-2000}
cold_count=1000
steps=${STEPS:-big small}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-cold-bench-XXXXXX")
source "$root/bench/drives.sh"

wants() { [[ " $steps " == *" $1 "* ]]; }

drives=${DRIVES:-}
if [ -n "$drives" ]; then
  mkdir -p "$drives"
  drives=$(cd "$drives" && pwd)
  ours_home=$drives/ours-home
  gocryptfs_cipher=$drives/gocryptfs-cipher
  source_file=$drives/source
  filled=$drives/filled-$small_count-${steps// /-}
else
  source_file=$work/source
  filled=
fi

echo "cold_read.sh: preparing in $work${drives:+ with the drives in $drives}" >&2
if [ -n "$filled" ] && [ -f "$filled" ]; then
  state_dir=$(cat "$drives/state-dir")
  mkdir -p "$ours_mnt" "$gocryptfs_mnt"
  cp "$drives/gocryptfs.pass" "$work/gocryptfs.pass"
  mounts+=("$ours_mnt" "$gocryptfs_mnt")
  mount_ours
  mount_gocryptfs
  fresh=0
else
  if [ -n "$drives" ]; then
    rm -rf --one-file-system "$ours_home" "$gocryptfs_cipher" "$drives"/filled-*
  fi
  mkdir -p "$ours_home" "$ours_mnt"
  state_dir=$(HOME=$ours_home "$setup" "$ours_home")
  if wants small; then
    HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
      "$fill_tool" "$state_dir" small "$small_count"
  fi
  mounts+=("$ours_mnt")
  mount_ours
  start_gocryptfs
  if [ -n "$drives" ]; then
    cp "$work/gocryptfs.pass" "$drives/gocryptfs.pass"
    echo "$state_dir" >"$drives/state-dir"
  fi
  if wants big; then head -c $((big_mib << 20)) /dev/urandom >"$source_file"; fi
  fresh=1
fi
python3 - "$small_count" "$cold_count" >"$work/cold-list" <<'EOF'
import random, sys
count, chosen = int(sys.argv[1]), int(sys.argv[2])
for i in random.Random(46).sample(range(count), chosen):
    print("file-%06d.txt" % i)
EOF

# Drops the host's page cache where asked to: the disk's blocks under both file systems,
# their folders' and inodes' too.
drop_caches() {
  [ "${DROP_CACHES:-0}" = 1 ] || return 0
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

fill() {  # fill <mount point> [small files too]
  if wants big; then
    dd if="$source_file" of="$1/big.bin" bs=1M conv=fsync status=none
  fi
  [ "${2:-yes}" = yes ] && wants small || return 0
  mkdir "$1/small"
  python3 - "$1/small" "$small_count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
data = os.urandom(4096)
for i in range(count):
    with open(os.path.join(folder, "file-%06d.txt" % i), "wb") as f:
        f.write(data)
EOF
  sync -f "$1/small"
}

timed() {  # timed <command...>: prints the seconds taken
  python3 -c 'import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], check=True)
print("%.3f" % (time.perf_counter() - start))' "$@"
}

if [ $fresh = 1 ]; then
  fill "$ours_mnt" no
  wait_ours_uploaded
  fill "$gocryptfs_mnt"
  [ -n "$filled" ] && touch "$filled"
fi

keep_awake
declare -A times
for ((round = 1; round <= rounds; round++)); do
  for name in ours gocryptfs; do
    mnt=${name}_mnt
    if wants big; then
      "remount_$name"
      drop_caches
      times[$name,big]+="$(timed dd if="${!mnt}/big.bin" of=/dev/null bs=1M status=none) "
    fi
    if wants small; then
      "remount_$name"
      drop_caches
      times[$name,small]+="$(read_listed "${!mnt}/small") "
    fi
  done
  echo "cold_read.sh: round $round of $rounds done" >&2
done
if wants big; then
  cmp -s "$source_file" "$ours_mnt/big.bin" ||
    { echo "cold_read.sh: ours read back other bytes" >&2; exit 1; }
fi

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo
awake=
[ "${KEEP_AWAKE:-0}" = 1 ] && awake="; idle CPUs kept awake"
[ "${DROP_CACHES:-0}" = 1 ] && awake+="; page cache dropped before each read"
echo "$(uname -srm), $(nproc) cores; $(gocryptfs -version | head -1 | cut -d';' -f1); median of $rounds rounds$awake"
echo
echo "| Cold read | Brevanto | gocryptfs | Ratio (time) | Goal ≤ 1.0 |"
echo "|---|---|---|---|---|"
for step in $steps; do
  ours=$(echo "${times[ours,$step]}" | median)
  theirs=$(echo "${times[gocryptfs,$step]}" | median)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.0 ? "yes" : "no") }')
  label="$big_mib MiB file"
  [ $step = small ] && label="$cold_count random files of 4 KiB out of $small_count"
  echo "| $label | $ours s | $theirs s | $ratio | $met |"
  echo "  all: ours ${times[ours,$step]}/ gocryptfs ${times[gocryptfs,$step]}" >&2
done
