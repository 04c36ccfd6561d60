# Sourced by the benchmarks that run our drive beside gocryptfs (and rclone): mounting,
# remounting and tearing down each, in one temporary folder. The sourcing script sets `work`
# (the folder), `mountelle` and `setup` (Release binaries) before it, and `mounts` and
# `state_dir` start empty here. Never run on its own.

bench_name=$(basename "$0")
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
    echo "$bench_name: mountelle did not let go of its state directory" >&2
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

wait_mounted() {
  local i
  for i in $(seq 300); do is_mounted "$1" && return 0; sleep 0.1; done
  echo "$bench_name: $1 did not mount" >&2
  return 1
}

ours_home=$work/ours-home
ours_mnt=$work/ours
mount_ours() {
  HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
    "$mountelle" "$state_dir" "$ours_mnt"
  wait_mounted "$ours_mnt"
}
remount_ours() { unmount "$ours_mnt"; wait_released; mount_ours; }
# A new test drive in a local folder store, mounted.
start_ours() {
  mkdir -p "$ours_home" "$ours_mnt"
  state_dir=$(HOME=$ours_home "$setup" "$ours_home")
  mounts+=("$ours_mnt")
  mount_ours
}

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
# A new gocryptfs folder with a throw-away password (removed with the folder), mounted.
start_gocryptfs() {
  mkdir -p "$gocryptfs_cipher" "$gocryptfs_mnt"
  head -c 24 /dev/urandom | base64 >"$work/gocryptfs.pass"
  gocryptfs -q -init -passfile "$work/gocryptfs.pass" "$gocryptfs_cipher" >/dev/null
  mounts+=("$gocryptfs_mnt")
  mount_gocryptfs
}

# Our drive counts everything as stored once status.json shows nothing pending or uploading,
# the store folder holds at least `$1` bytes (default 0; sealed chunks are slightly larger) and
# at least `$2` files count as uploaded (default 0). status.json is rewritten only on the
# engine's next round, so right after a write it may still show the drive as idle: the file
# count keeps the wait from ending on that stale answer.
wait_ours_uploaded() {
  local i
  for i in $(seq 6000); do
    if python3 - "$state_dir" "${1:-0}" "${2:-0}" <<'PYTHON'; then return 0; fi
import json, os, sys
state, size, files_wanted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
try:
    status = json.load(open(os.path.join(state, "status.json")))
except (OSError, ValueError):
    sys.exit(1)
if status.get("pending", 1) != 0 or status.get("uploading") or \
        status.get("itemCount", 0) < files_wanted:
    sys.exit(1)
if size == 0:
    sys.exit(0)  # a walk of a store of 100,000 files on every poll would load the machine
stored = 0
for folder, _, files in os.walk(os.path.join(state, "store")):
    for name in files:
        try:
            stored += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass
sys.exit(0 if stored >= size else 1)
PYTHON
    sleep 0.1
  done
  echo "$bench_name: our drive did not finish uploading in 10 minutes" >&2
  return 1
}

wait_answers() {  # wait_answers <path> [seconds]: until a stat of the path succeeds (60 s)
  python3 - "$1" "${2:-60}" <<'EOF'
import os, sys, time
deadline = time.monotonic() + float(sys.argv[2])
while True:
    try:
        os.stat(sys.argv[1])
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("%s did not answer" % sys.argv[1])
        time.sleep(0.002)
EOF
}

# Reads whole each file named in $work/cold-list below <folder>, one open and read each, as cat
# does, and prints the seconds taken.
read_listed() {  # read_listed <folder>
  python3 - "$1" "$work/cold-list" <<'EOF'
import os, sys, time
folder, names = sys.argv[1], open(sys.argv[2]).read().split()
start = time.perf_counter()
for name in names:
    with open(os.path.join(folder, name), "rb") as f:
        while f.read(1 << 20):
            pass
print("%.3f" % (time.perf_counter() - start))
EOF
}

# A folder of small files, as a person's folder to copy in.
make_source() {  # make_source <folder> <files>: 4 KiB files of their own, 1,000 a sub-folder
  python3 - "$1" "$2" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(sub)
    with open(os.path.join(sub, "f%06d.txt" % i), "wb") as f:
        f.write(b"%016d" % i + block[16:])
EOF
}

# With KEEP_AWAKE=1: a busy loop at idle priority on each CPU this benchmark may use, so that a
# virtual machine's idle CPUs do not halt between two requests (each wake-up of a halted CPU
# then costs tens of microseconds, more than a small file's work). The loops yield to every
# other task; cleanup ends them with the rest.
keep_awake() {
  [ "${KEEP_AWAKE:-0}" = 1 ] || return 0
  local cpu
  for cpu in $(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'); do
    taskset -c "$cpu" chrt --idle 0 sh -c 'while :; do :; done' &
    echo $! >"$work/awake-$cpu.pid"
  done
}
