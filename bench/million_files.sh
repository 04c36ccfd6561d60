#!/usr/bin/env bash
# A drive of many small files as it stands after a person copied them in and let them upload:
# what mounting it costs and what mountelle's memory does once the kernel holds every file.
# Never run as a test.
#
#   bench/million_files.sh [build dir] [files]   (defaults: build-release; 1000000)
#
# The drive (a local folder store) is filled through the engine with bench_volume_fill, in
# folders of up to 100,000 files of 4 KiB (about 30 minutes and 8 GB for 1,000,000), and left
# to publish in a mount of its own. Then, in a fresh mount of the unchanged drive:
# - the mount time, until a stat of the last file made answers;
# - the first sync pass after it: its seconds and what mountelle read (/proc/<pid>/io,
#   read_bytes from the disk and rchar through read calls);
# - mountelle's CPU while idle for 10 s;
# - mountelle's RSS (VmRSS, and the peak VmHWM) after the mount, after `find -ls` of the whole
#   drive (readdirplus: the kernel then holds every file), and after `cp -r` of 10,000 more
#   files with their uploads.
#
# Run it pinned (taskset): mountelle inherits the CPUs. Everything lives in one temporary
# folder (under $TMPDIR, else /var/tmp), removed at the end with the mount.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
files=${2:-1000000}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
fill=$build/bench/bench_volume_fill
for tool in "$mountelle" "$setup" "$fill"; do
  [ -x "$tool" ] || { echo "million_files.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in fusermount3 python3 flock; do
  command -v "$tool" >/dev/null || { echo "million_files.sh: $tool is missing" >&2; exit 1; }
done
[ "$files" -gt 0 ] || { echo "million_files.sh: $files is no count of files" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-million-XXXXXX")
source "$root/bench/drives.sh"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ours_pid() {
  local pid
  for pid in $(pgrep -f -- "$mountelle $state_dir" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$mountelle" ] && { echo "$pid"; return 0; }
  done
  echo "million_files.sh: no mountelle for $state_dir" >&2
  return 1
}
rss() {  # "<VmRSS> / <VmHWM>" in MiB
  awk '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { printf "%.0f / %.0f", r / 1024, h / 1024 }' \
    "/proc/$1/status"
}
quiet() {  # quiet <pid> <seconds>: until the process has used no CPU for that long (300 s)
  python3 - "$1" "$2" <<'EOF'
import sys, time
pid, wanted = sys.argv[1], float(sys.argv[2])
def cpu():
    parts = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])
deadline = time.monotonic() + 300
last, since = cpu(), time.monotonic()
while time.monotonic() < deadline and time.monotonic() - since < wanted:
    time.sleep(0.1)
    c = cpu()
    if c != last:
        last, since = c, time.monotonic()
EOF
}

echo "million_files.sh: working in $work" >&2
mkdir -p "$ours_home" "$ours_mnt"
state_dir=$(HOME=$ours_home "$setup" "$ours_home")
mounts+=("$ours_mnt")
step=100000
made=0
last=
while [ "$made" -lt "$files" ]; do
  n=$((files - made < step ? files - made : step))
  folder=$(printf 'f%02d' $((made / step)))
  HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
    "$fill" "$state_dir" "$folder" "$n" 2>/dev/null
  last=$(printf '%s/file-%06d.txt' "$folder" $((n - 1)))
  made=$((made + n))
  echo "million_files.sh: $made of $files files made and uploaded" >&2
done

# What the fill left unpublished goes out in a mount of its own: the measured one is of an
# unchanged drive.
mount_ours
quiet "$(ours_pid)" 3
earlier_check=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("lastSync", ""))' \
  "$state_dir/status.json" 2>/dev/null || true)
unmount "$ours_mnt"
wait_released

t0=$(now)
mount_ours
wait_answers "$ours_mnt/$last" 120
mount_seconds=$(since "$t0")
pid=$(ours_pid)
read -r pass_seconds read_bytes rchar < <(python3 - "$state_dir" "$pid" "$earlier_check" <<'EOF'
import json, os, sys, time
state, pid, earlier = sys.argv[1], sys.argv[2], sys.argv[3]
def io():
    fields = dict(line.split(": ") for line in open("/proc/%s/io" % pid).read().splitlines())
    return int(fields["read_bytes"]), int(fields["rchar"])
def cpu():
    parts = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])
start, (bytes0, chars0) = time.monotonic(), io()
deadline = start + 120
def checked():
    try:
        return json.load(open(os.path.join(state, "status.json"))).get("lastSync", earlier) != earlier
    except (OSError, ValueError):
        return False
while not checked() and time.monotonic() < deadline:
    time.sleep(0.05)
last, quiet_since = cpu(), time.monotonic()
while time.monotonic() < deadline and time.monotonic() - quiet_since < 1.0:
    time.sleep(0.1)
    c = cpu()
    if c != last:
        last, quiet_since = c, time.monotonic()
bytes1, chars1 = io()
print("%.1f %d %d" % (quiet_since - start, bytes1 - bytes0, chars1 - chars0))
EOF
)
idle=$(python3 - "$pid" <<'EOF'
import os, sys, time
pid = sys.argv[1]
def cpu():
    parts = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])
c0, t0 = cpu(), time.monotonic()
time.sleep(10)
print("%.2f" % (100.0 * (cpu() - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)))
EOF
)
rss_mounted=$(rss "$pid")
t0=$(now)
listed=$(find "$ours_mnt" -ls | wc -l)
walk_seconds=$(since "$t0")
rss_walked=$(rss "$pid")

make_source "$work/source" 10000
t0=$(now)
cp -r "$work/source" "$ours_mnt/copied"
sync -f "$ours_mnt/copied"
copy_seconds=$(since "$t0")
wait_ours_uploaded 0 $((files + 10000))
rss_copied=$(rss "$pid")

echo
echo "$(uname -srm), $(python3 -c 'import os; print(len(os.sched_getaffinity(0)))') usable cores; a drive of $files files of 4 KiB"
echo
echo "| At $files files | Brevanto | Goal |"
echo "|---|---|---|"
echo "| Mount until the last file answers | $mount_seconds s | ≤ 1 s |"
echo "| First sync pass after the mount | $pass_seconds s, read_bytes $read_bytes, rchar $rchar | a few MB |"
echo "| Idle CPU over 10 s | $idle % of a core | < 1 % |"
echo "| mountelle RSS / peak after the mount | $rss_mounted MiB | < 100 MiB |"
echo "| … after find -ls of the drive ($listed entries, $walk_seconds s) | $rss_walked MiB | < 100 MiB |"
echo "| … after cp -r of 10,000 more files ($copy_seconds s) and their uploads | $rss_copied MiB | < 100 MiB |"
