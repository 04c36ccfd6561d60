#!/usr/bin/env bash
# The mounted drive beside gocryptfs and rclone's crypt mount: one workload through each of
# the three, every one over a folder on the same disk, in one run. Never run as a test.
#
#   bench/volume.sh [build dir]      (default: build-release, with mountelle and
#                                     bench_volume_setup built in Release)
#   bench/volume.sh [build dir] dd [rounds]
#                                    only the big write, ours and rclone alternating for the
#                                    given rounds (default 5): medians and their ratios
#
# Everything lives in one temporary folder (under $TMPDIR, else /var/tmp), removed at the
# end together with every mount, even when a step fails. Prints a Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
only=${2:-}
rounds=${3:-5}
[ -z "$only" ] || [ "$only" = dd ] || { echo "volume.sh: unknown step $only" >&2; exit 1; }
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "volume.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs rclone fusermount3 python3; do
  command -v "$tool" >/dev/null || { echo "volume.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

big_mib=512
small_count=2000
small_bytes=4096
cold_count=1000  # small files read cold, chosen at random (the same ones on every file system)

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-volume-bench-XXXXXX")
source "$root/bench/drives.sh"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# --- the three file systems -------------------------------------------------------------

rclone_cipher=$work/rclone-cipher
rclone_mnt=$work/rclone
export RCLONE_CONFIG=$work/rclone.conf
mount_rclone() {
  rclone mount benchcrypt: "$rclone_mnt" --vfs-cache-mode full \
    --cache-dir "$work/rclone-cache" --log-file "$work/rclone.log" &
  echo $! >"$work/rclone.pid"
  wait_mounted "$rclone_mnt"
}
remount_rclone() {
  unmount "$rclone_mnt"
  local pid
  pid=$(cat "$work/rclone.pid")
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  rm -f "$work/rclone.pid"
  mount_rclone
}

echo "volume.sh: preparing in $work" >&2
mkdir -p "$rclone_cipher" "$rclone_mnt" "$work/rclone-cache"
start_ours
[ "$only" = dd ] || start_gocryptfs

# A throw-away password, made for this run and removed with the folder.

umask_before=$(umask)
umask 077
cat >"$RCLONE_CONFIG" <<EOF
[benchcrypt]
type = crypt
remote = $rclone_cipher
password = $(rclone obscure "$(head -c 24 /dev/urandom | base64)")
password2 = $(rclone obscure "$(head -c 24 /dev/urandom | base64)")
EOF
umask "$umask_before"
mounts+=("$rclone_mnt")
mount_rclone

# The same incompressible bytes for every file system, read from the page cache. Synced
# first: its dirty pages would otherwise be written back during the first workload only.
head -c $((big_mib << 20)) /dev/urandom >"$work/source"
sync "$work/source"
cat "$work/source" >/dev/null

python3 - "$small_count" "$cold_count" >"$work/cold-list" <<'EOF'
import random, sys
count, chosen = int(sys.argv[1]), int(sys.argv[2])
for i in random.Random(46).sample(range(count), chosen):
    print("file-%05d.txt" % i)
EOF

# --- the workload -----------------------------------------------------------------------

declare -A result

# rclone's full cache mode uploads after the file is closed: stored once the cipher folder
# holds the whole file and no partial upload remains.
wait_rclone_uploaded() {  # wait_rclone_uploaded [bytes]: the cipher folder holds at least these
  local i stored
  for i in $(seq 6000); do
    stored=$(du -sb "$rclone_cipher" | cut -f1)
    if [ "$stored" -ge "${1:-$((big_mib << 20))}" ] &&
      [ -z "$(find "$rclone_cipher" -name '*.partial' -print -quit)" ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "volume.sh: rclone did not finish uploading in 10 minutes" >&2
  return 1
}

small_files() {  # small_files <folder> create|stat: prints the seconds taken
  python3 - "$1" "$2" "$small_count" "$small_bytes" <<'EOF'
import os, sys, time
folder, step, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = os.urandom(size)
start = time.perf_counter()
for i in range(count):
    path = os.path.join(folder, "file-%05d.txt" % i)
    if step == "create":
        with open(path, "wb") as f:
            f.write(data)
    else:
        os.stat(path)
print("%.3f" % (time.perf_counter() - start))
EOF
}

run_workload() {  # run_workload <name> <mount point>
  local name=$1 mnt=$2 t0 t1 t2
  echo "volume.sh: $name" >&2

  t0=$(now)
  dd if="$work/source" of="$mnt/big.bin" bs=1M conv=fsync status=none
  t1=$(now)
  result[$name,write]=$(elapsed "$t0" "$t1")
  case $name in
    ours) wait_ours_uploaded $((big_mib << 20)) ;;
    rclone) wait_rclone_uploaded ;;
  esac
  t2=$(now)
  result[$name,stored]=$(elapsed "$t0" "$t2")

  "remount_$name"
  t0=$(now)
  dd if="$mnt/big.bin" of=/dev/null bs=1M status=none
  t1=$(now)
  result[$name,cold]=$(elapsed "$t0" "$t1")
  dd if="$mnt/big.bin" of=/dev/null bs=1M status=none
  t2=$(now)
  result[$name,warm]=$(elapsed "$t1" "$t2")
  cmp -s "$work/source" "$mnt/big.bin" || { echo "volume.sh: $name read back other bytes" >&2; return 1; }

  mkdir "$mnt/small"
  t0=$(now)
  result[$name,create]=$(small_files "$mnt/small" create)
  sync -f "$mnt/small"
  t1=$(now)
  result[$name,create]=$(elapsed "$t0" "$t1")
  result[$name,stat]=$(small_files "$mnt/small" stat)

  "remount_$name"
  t0=$(now)
  local listed
  listed=$(ls -l "$mnt/small" | grep -c '^-')
  t1=$(now)
  [ "$listed" -eq "$small_count" ] || { echo "volume.sh: $name listed $listed files" >&2; return 1; }
  result[$name,ls]=$(elapsed "$t0" "$t1")

  "remount_$name"
  result[$name,coldsmall]=$(read_listed "$mnt/small")
  # The next file system's run must not share the disk with this one's uploads.
  case $name in
    ours) wait_ours_uploaded $((big_mib << 20)) ;;
    rclone) wait_rclone_uploaded ;;
  esac
}

# The big write alone, ours and rclone in turn each round. Each file stays, so round n is
# stored once the store holds n files' bytes (each file system stores a little more than the
# plain bytes; our own catalog objects come and go, so a count from before the write would not
# do).
run_dd_rounds() {
  local round name mnt t0 t1 t2
  local -a ours_write ours_stored rclone_write rclone_stored
  for round in $(seq "$rounds"); do
    for name in ours rclone; do
      [ $name = ours ] && mnt=$ours_mnt || mnt=$rclone_mnt
      t0=$(now)
      dd if="$work/source" of="$mnt/big-$round.bin" bs=1M conv=fsync status=none
      t1=$(now)
      if [ $name = ours ]; then
        wait_ours_uploaded $((round * (big_mib << 20)))
      else
        wait_rclone_uploaded $((round * (big_mib << 20)))
      fi
      t2=$(now)
      eval "${name}_write+=($(elapsed "$t0" "$t1"))"
      eval "${name}_stored+=($(elapsed "$t0" "$t2"))"
      echo "volume.sh: round $round $name: dd $(elapsed "$t0" "$t1") s, stored $(elapsed "$t0" "$t2") s" >&2
    done
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  local ow os rw rs
  ow=$(median "${ours_write[@]}")
  os=$(median "${ours_stored[@]}")
  rw=$(median "${rclone_write[@]}")
  rs=$(median "${rclone_stored[@]}")
  echo
  echo "$(uname -srm), $(nproc) cores; $(rclone version | head -1); medians of $rounds rounds"
  echo
  echo "| Step | Brevanto | rclone crypt | Ratio of times |"
  echo "|---|---|---|---|"
  echo "| Write $big_mib MiB (dd conv=fsync) | $ow s | $rw s | $(awk -v a="$ow" -v b="$rw" 'BEGIN { printf "%.2f", a / b }') |"
  echo "| Write $big_mib MiB until stored | $os s | $rs s | $(awk -v a="$os" -v b="$rs" 'BEGIN { printf "%.2f", a / b }') |"
}
if [ "$only" = dd ]; then
  run_dd_rounds
  exit 0
fi

run_workload ours "$ours_mnt"
run_workload gocryptfs "$gocryptfs_mnt"
run_workload rclone "$rclone_mnt"

# --- the table --------------------------------------------------------------------------

rate() { awk -v s="$1" -v m="$big_mib" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cell() { if [ -n "${2:-}" ]; then echo "$1 s ($(rate "$1") MiB/s)"; else echo "$1 s"; fi; }

echo
echo "$(uname -srm), $(nproc) cores; $(gocryptfs -version | head -1 | cut -d';' -f1); $(rclone version | head -1)"
echo
echo "| Step | Brevanto | gocryptfs | rclone crypt |"
echo "|---|---|---|---|"
row() {  # row <label> <key> [rate]
  echo "| $1 | $(cell "${result[ours,$2]}" "${3:-}") | $(cell "${result[gocryptfs,$2]}" "${3:-}") | $(cell "${result[rclone,$2]}" "${3:-}") |"
}
row "Write $big_mib MiB (dd conv=fsync)" write rate
row "Write $big_mib MiB until stored" stored rate
row "Cold read $big_mib MiB (after remount)" cold rate
row "Warm read $big_mib MiB" warm rate
row "Create $small_count files of $((small_bytes / 1024)) KiB (+ sync)" create
row "Stat $small_count files" stat
row "\`ls -l\` of $small_count (after remount)" ls
row "Read $cold_count random small files (after remount)" coldsmall
echo
echo "| Goal | Measured | Met |"
echo "|---|---|---|"
goal() {  # goal <label> <measured ratio> <op> <bound>
  local met
  met=$(awk -v r="$2" -v b="$4" -v op="$3" 'BEGIN { print ((op == ">=" ? r >= b : r <= b) ? "yes" : "no") }')
  echo "| $1 | $2 | $met |"
}
# Throughput ratios are time ratios turned round.
for key in write stored; do
  [ $key = write ] && how="fsync returned" || how="until stored"
  goal "Write ($how) ≥ 1.0× rclone" "$(ratio "${result[rclone,$key]}" "${result[ours,$key]}")" ">=" 1.0
  goal "Write ($how) ≥ 2× gocryptfs" "$(ratio "${result[gocryptfs,$key]}" "${result[ours,$key]}")" ">=" 2.0
done
goal "Cold read time ≤ 1.0× gocryptfs" "$(ratio "${result[ours,cold]}" "${result[gocryptfs,cold]}")" "<=" 1.0
goal "Cold small-file read time ≤ 1.0× gocryptfs" \
  "$(ratio "${result[ours,coldsmall]}" "${result[gocryptfs,coldsmall]}")" "<=" 1.0
goal "Warm read ≥ 1.0× gocryptfs" "$(ratio "${result[gocryptfs,warm]}" "${result[ours,warm]}")" ">=" 1.0
goal "Create time ≤ 1.0× gocryptfs" "$(ratio "${result[ours,create]}" "${result[gocryptfs,create]}")" "<=" 1.0
goal "\`ls -l\` time ≤ 1.0× gocryptfs" "$(ratio "${result[ours,ls]}" "${result[gocryptfs,ls]}")" "<=" 1.0
