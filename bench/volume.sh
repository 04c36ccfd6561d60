#!/usr/bin/env bash
# The mounted drive beside gocryptfs and rclone's crypt mount: one workload through each of
# the three, every one over a folder on the same disk, in one run. Never run as a test.
#
#   bench/volume.sh [build dir]      (default: build-release, with mountelle and
#                                     bench_volume_setup built in Release)
#
# Everything lives in one temporary folder (under $TMPDIR, else /var/tmp), removed at the
# end together with every mount, even when a step fails. Prints a Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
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

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-volume-bench-XXXXXX")
mounts=()
state_dir=

is_mounted() { grep -qF " $1 " /proc/self/mountinfo; }

unmount() {
  local point=$1
  is_mounted "$point" || return 0
  fusermount3 -u "$point" 2>/dev/null || fusermount -u "$point" 2>/dev/null ||
    fusermount3 -u -z "$point" 2>/dev/null || true
}

# mountelle and rclone end after the unmount; our drive's state directory stays locked until
# its process has flushed and shut down.
wait_released() {
  local i
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    for i in $(seq 600); do flock -n "$state_dir" true && return 0; sleep 0.1; done
    echo "volume.sh: mountelle did not let go of its state directory" >&2
  fi
}

cleanup() {
  local status=$?
  set +e
  for point in "${mounts[@]}"; do unmount "$point"; done
  wait_released
  for pid_file in "$work"/*.pid; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null
  done
  # Never descend into a mount that is somehow still there.
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

wait_mounted() {
  local i
  for i in $(seq 300); do is_mounted "$1" && return 0; sleep 0.1; done
  echo "volume.sh: $1 did not mount" >&2
  return 1
}

# --- the three file systems -------------------------------------------------------------

ours_home=$work/ours-home
ours_mnt=$work/ours
mount_ours() {
  HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
    "$mountelle" "$state_dir" "$ours_mnt"
  wait_mounted "$ours_mnt"
}
remount_ours() { unmount "$ours_mnt"; wait_released; mount_ours; }

gocryptfs_cipher=$work/gocryptfs-cipher
gocryptfs_mnt=$work/gocryptfs
mount_gocryptfs() {
  gocryptfs -q -nosyslog -passfile "$work/gocryptfs.pass" "$gocryptfs_cipher" "$gocryptfs_mnt"
  wait_mounted "$gocryptfs_mnt"
}
remount_gocryptfs() {
  unmount "$gocryptfs_mnt"
  sleep 0.5
  mount_gocryptfs
}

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
mkdir -p "$ours_home" "$ours_mnt" "$gocryptfs_cipher" "$gocryptfs_mnt" "$rclone_cipher" \
  "$rclone_mnt" "$work/rclone-cache"

state_dir=$(HOME=$ours_home "$setup" "$ours_home")
mounts+=("$ours_mnt")
mount_ours

# Throw-away passwords, made for this run and removed with the folder.
head -c 24 /dev/urandom | base64 >"$work/gocryptfs.pass"
gocryptfs -q -init -passfile "$work/gocryptfs.pass" "$gocryptfs_cipher" >/dev/null
mounts+=("$gocryptfs_mnt")
mount_gocryptfs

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

# --- the workload -----------------------------------------------------------------------

declare -A result

# Our drive counts a write as stored once status.json shows nothing pending or uploading and
# the store folder holds at least the file's bytes (sealed chunks are slightly larger).
wait_ours_uploaded() {
  local i
  for i in $(seq 6000); do
    if python3 - "$state_dir" $((big_mib << 20)) <<'EOF'; then return 0; fi
import json, os, sys
state, size = sys.argv[1], int(sys.argv[2])
try:
    status = json.load(open(os.path.join(state, "status.json")))
except (OSError, ValueError):
    sys.exit(1)
stored = 0
for folder, _, files in os.walk(os.path.join(state, "store")):
    for name in files:
        try:
            stored += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass
sys.exit(0 if status.get("pending", 1) == 0 and not status.get("uploading") and stored >= size else 1)
EOF
    sleep 0.1
  done
  echo "volume.sh: our drive did not finish uploading in 10 minutes" >&2
  return 1
}

# rclone's full cache mode uploads after the file is closed: stored once the cipher folder
# holds the whole file and no partial upload remains.
wait_rclone_uploaded() {
  local i stored
  for i in $(seq 6000); do
    stored=$(du -sb "$rclone_cipher" | cut -f1)
    if [ "$stored" -ge $((big_mib << 20)) ] &&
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
    ours) wait_ours_uploaded ;;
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
  # The next file system's run must not share the disk with this one's uploads.
  case $name in
    ours) wait_ours_uploaded ;;
    rclone) wait_rclone_uploaded ;;
  esac
}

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
goal "Warm read ≥ 1.0× gocryptfs" "$(ratio "${result[gocryptfs,warm]}" "${result[ours,warm]}")" ">=" 1.0
goal "Create time ≤ 1.0× gocryptfs" "$(ratio "${result[ours,create]}" "${result[gocryptfs,create]}")" "<=" 1.0
goal "\`ls -l\` time ≤ 1.0× gocryptfs" "$(ratio "${result[ours,ls]}" "${result[gocryptfs,ls]}")" "<=" 1.0
