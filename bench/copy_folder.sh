#!/usr/bin/env bash
# A folder of small files copied in as a person does it, beside gocryptfs in one run. Never run
# as a test.
#
#   bench/copy_folder.sh [build dir] copy [files] [rounds]
#       (defaults: build-release, with mountelle and bench_volume_setup built in Release;
#        10000 files; 3 rounds)
#   bench/copy_folder.sh [build dir] grow [files]      (default 300000)
#
# copy: a folder of 4 KiB files (sub-folders of 1,000) is made once on the host's disk; each
# round copies it with `cp -r` into a fresh drive over a local folder store and then runs
# `sync -f` there, and does the same into a fresh gocryptfs, in turn. Our uploads run during our
# copy, as they do for a person, and are let finish before gocryptfs copies, so that neither
# copy shares the disk with the other's work. How long our uploads took to finish (from the
# start of the copy until status.json shows every file stored) is recorded, beside the copy's
# own time (goal: 1.5× at most), and so is the largest status.json seen from the copy's start
# until then (sampled every 0.1 s; goal: under 16 KB).
#
# grow: one drive and one gocryptfs grow to the given number of files in steps (100,000 files
# a step, 10,000 when the target is at most 100,000): each step copies a folder of that many
# files in with `cp -r` + `sync -f`, ours first, then gocryptfs, uploads running as they do.
# Each step prints µs per create for both and mountelle's peak RSS (VmHWM). At the end, once
# our uploads are done and a mount of its own has published what they changed: the mount time of the full drive (until a stat of the last file made
# answers), what mountelle read during the first sync pass after that mount (/proc/<pid>/io,
# read_bytes from the disk and rchar through read calls) and its CPU while idle for 10 s.
#
# Run it pinned (taskset): mountelle and gocryptfs inherit the CPUs. Everything lives in one
# temporary folder (under $TMPDIR, else /var/tmp), removed at the end with every mount.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
mode=${2:-copy}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "copy_folder.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fusermount3 python3 flock; do
  command -v "$tool" >/dev/null || { echo "copy_folder.sh: $tool is missing" >&2; exit 1; }
done
case $mode in
  copy) files=${3:-10000}; rounds=${4:-3} ;;
  grow) files=${3:-300000} ;;
  *) echo "copy_folder.sh: mode is copy or grow, not $mode" >&2; exit 1 ;;
esac
[ "$files" -gt 0 ] && [ $((files % 1000)) -eq 0 ] ||
  { echo "copy_folder.sh: $files is not a positive multiple of 1000" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-copy-folder-XXXXXX")
source "$root/bench/drives.sh"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() {  # of an even count, the mean of the middle two
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.3f", NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2 }'
}

copy_in() {  # copy_in <source> <target>: prints the seconds of `cp -r` + `sync -f`
  local t0
  t0=$(now)
  cp -r "$1" "$2"
  sync -f "$2"
  since "$t0"
}

ours_pid() {  # the mountelle serving our mount
  local pid
  for pid in $(pgrep -f -- "$mountelle $state_dir" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$mountelle" ] && { echo "$pid"; return 0; }
  done
  echo "copy_folder.sh: no mountelle for $state_dir" >&2
  return 1
}

peak_rss_mib() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }

# The kernel keeps only the peak of the whole; a sampler keeps the peaks of the anonymous and
# the file-backed parts (mapped files count in the resident size until unmapped), every 0.2 s.
sample_kinds() {  # sample_kinds <pid> <file>: runs until the process ends
  python3 - "$1" "$2" <<'EOF' &
import os, sys, time
pid, out = sys.argv[1], sys.argv[2]
anon = mapped = 0
while True:
    try:
        text = open("/proc/%s/status" % pid).read()
    except OSError:
        break
    kinds = dict(l.split(":", 1) for l in text.splitlines() if l.startswith("Rss"))
    if "RssAnon" not in kinds:
        break  # the process is ending
    anon = max(anon, int(kinds["RssAnon"].split()[0]) // 1024)
    mapped = max(mapped, int(kinds["RssFile"].split()[0]) // 1024)
    try:
        with open(out + ".new", "w") as f:
            f.write("%d / %d" % (anon, mapped))
        os.replace(out + ".new", out)
    except OSError:
        break  # the benchmark's folder is gone
    time.sleep(0.2)
EOF
}

# Waits until status.json shows at least `$1` items, nothing pending and nothing uploading and
# prints the seconds since the given start time.
uploads_done_since() {  # uploads_done_since <start> <items>
  python3 - "$state_dir" "$1" "$2" <<'EOF'
import json, os, sys, time
state, start, wanted = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
deadline = time.time() + 3600
while time.time() < deadline:
    try:
        status = json.load(open(os.path.join(state, "status.json")))
        if status.get("pending", 1) == 0 and not status.get("uploading") and \
                status.get("itemCount", 0) >= wanted:
            print("%.3f" % (time.time() - start))
            sys.exit(0)
    except (OSError, ValueError):
        pass
    time.sleep(0.2)
sys.exit("copy_folder.sh: our uploads did not finish in an hour")
EOF
}

# The largest status.json seen every 0.1 s, kept in <file> until the sampler is ended.
sample_status_size() {  # sample_status_size <file>: runs in the background; its pid in <file>.pid
  python3 - "$state_dir/status.json" "$1" <<'EOF' &
import os, sys, time
status, out = sys.argv[1], sys.argv[2]
largest = 0
while True:
    try:
        largest = max(largest, os.path.getsize(status))
    except OSError:
        pass
    try:
        with open(out + ".new", "w") as f:
            f.write("%d" % largest)
        os.replace(out + ".new", out)
    except OSError:
        break  # the benchmark's folder is gone
    time.sleep(0.1)
EOF
  echo $! >"$1.pid"
}
stop_sampler() {  # stop_sampler <file>: prints the largest size seen
  kill "$(cat "$1.pid")" 2>/dev/null || true
  wait "$(cat "$1.pid")" 2>/dev/null || true
  rm -f "$1.pid"
  cat "$1"
}

fresh_ours() {
  if [ -n "$state_dir" ]; then
    unmount "$ours_mnt"
    wait_released
    rm -rf --one-file-system "$ours_home"
  fi
  start_ours
}

fresh_gocryptfs() {
  if [ -d "$gocryptfs_cipher" ]; then
    unmount "$gocryptfs_mnt"
    sleep 0.2
    rm -rf --one-file-system "$gocryptfs_cipher"
  fi
  start_gocryptfs
}

echo "copy_folder.sh: working in $work" >&2
header="$(uname -srm), $(getconf _NPROCESSORS_ONLN) cores ($(python3 -c 'import os; print(len(os.sched_getaffinity(0)))') usable); $(gocryptfs -version | head -1 | cut -d';' -f1)"

if [ "$mode" = copy ]; then
  make_source "$work/source" "$files"
  ours_times=() theirs_times=() upload_times=() status_sizes=()
  for ((round = 1; round <= rounds; round++)); do
    fresh_ours
    fresh_gocryptfs
    sample_status_size "$work/status-size"
    t0=$(now)
    ours_times+=("$(copy_in "$work/source" "$ours_mnt/source")")
    # Our uploads are let finish before gocryptfs copies, so that its copy does not share the
    # disk with them: they run during our copy as they do for a person.
    upload_times+=("$(uploads_done_since "$t0" "$files")")
    status_sizes+=("$(stop_sampler "$work/status-size")")
    theirs_times+=("$(copy_in "$work/source" "$gocryptfs_mnt/source")")
    echo "copy_folder.sh: round $round: ours ${ours_times[-1]} s (all stored after" \
      "${upload_times[-1]} s, status.json at most ${status_sizes[-1]} bytes)," \
      "gocryptfs ${theirs_times[-1]} s" >&2
  done
  o=$(median "${ours_times[@]}")
  t=$(median "${theirs_times[@]}")
  u=$(median "${upload_times[@]}")
  largest=$(printf '%s\n' "${status_sizes[@]}" | sort -n | tail -1)
  stored_ratio=$(ratio "$u" "$o")
  echo
  echo "$header; $files files of 4 KiB, $rounds rounds each, alternating"
  echo
  echo "| Files | Brevanto cp -r + sync -f | gocryptfs cp -r + sync -f | Ratio (time) | Brevanto all stored, from the copy's start | Stored ÷ our copy (goal ≤ 1.5) | Largest status.json (goal < 16 KB) |"
  echo "|---|---|---|---|---|---|---|"
  echo "| $files | ${ours_times[*]} s (median $o) | ${theirs_times[*]} s (median $t) |" \
    "$(ratio "$o" "$t") | ${upload_times[*]} s (median $u) | $stored_ratio" \
    "($(awk -v r="$stored_ratio" 'BEGIN { print (r <= 1.5 ? "met" : "not met") }')) |" \
    "${status_sizes[*]} bytes ($(awk -v b="$largest" 'BEGIN { print (b < 16384 ? "met" : "not met") }')) |"
  exit 0
fi

# grow
if [ "$files" -le 100000 ]; then step=10000; else step=100000; fi
make_source "$work/source" "$step"
fresh_ours
fresh_gocryptfs
echo
echo "$header; growing to $files files of 4 KiB in steps of $step, alternating"
echo
sample_kinds "$(ours_pid)" "$work/kinds"
echo "| Files in the drive | Brevanto µs per create | gocryptfs µs per create | Ratio (time) | mountelle peak RSS | its peaks, anonymous / mapped files |"
echo "|---|---|---|---|---|---|"
made=0
first_step=
while [ "$made" -lt "$files" ]; do
  n=$((made / step))
  folder=$(printf 's%03d' "$n")
  o=$(copy_in "$work/source" "$ours_mnt/$folder")
  t=$(copy_in "$work/source" "$gocryptfs_mnt/$folder")
  made=$((made + step))
  ou=$(awk -v s="$o" -v n="$step" 'BEGIN { printf "%.0f", s * 1e6 / n }')
  tu=$(awk -v s="$t" -v n="$step" 'BEGIN { printf "%.0f", s * 1e6 / n }')
  [ -n "$first_step" ] || first_step=$ou
  echo "| $((made - step)) → $made | $ou | $tu | $(ratio "$o" "$t") | $(peak_rss_mib "$(ours_pid)") MiB | $(cat "$work/kinds" 2>/dev/null) MiB |"
done
last=$(printf 's%03d/d%03d/f%06d.txt' $((files / step - 1)) $(((step - 1) / 1000)) $((step - 1)))
t0=$(now)
upload_wait=$(uploads_done_since "$t0" "$files")
rss_end=$(peak_rss_mib "$(ours_pid)")
rss_now=$(awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$(ours_pid)/status")


# What the drive's last changes left unpublished goes out in a mount of its own first: the
# measured mount is of an unchanged drive.
settle_pass() {  # until mountelle has used no CPU for 3 s (at most 300 s)
  python3 - "$(ours_pid)" <<'EOF'
import sys, time
pid = sys.argv[1]
def cpu():
    parts = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])
deadline = time.monotonic() + 300
last, quiet_since = cpu(), time.monotonic()
while time.monotonic() < deadline and time.monotonic() - quiet_since < 3.0:
    time.sleep(0.2)
    c = cpu()
    if c != last:
        last, quiet_since = c, time.monotonic()
EOF
}
remount_ours
settle_pass
earlier_check=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("lastSync", ""))' \
  "$state_dir/status.json" 2>/dev/null || true)
unmount "$ours_mnt"
wait_released
t0=$(now)
mount_ours
wait_answers "$ours_mnt/$last" 120
ours_mount=$(since "$t0")
pid=$(ours_pid)
# The first pass has begun once status.json names a newer head check than before the mount
# (the file outlives the mount), and is over once mountelle
# has used no CPU for a second after that (at most 120 s).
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
unmount "$gocryptfs_mnt"
sleep 0.2
t0=$(now)
mount_gocryptfs
wait_answers "$gocryptfs_mnt/$last" 120
theirs_mount=$(since "$t0")
echo
echo "| At $files files | Brevanto | gocryptfs | Goal |"
echo "|---|---|---|---|"
echo "| µs per create, last step / first step | $ou / $first_step ($(ratio "$ou" "$first_step")×) | $tu | ≤ 1.2× |"
echo "| Our uploads still running after both last steps | $upload_wait s | — | |"
echo "| mountelle peak RSS (VmHWM) / RSS once uploaded (VmRSS) | $rss_end / $rss_now MiB | — | < 100 MiB |"
echo "| Mount until the last file answers | $ours_mount s | $theirs_mount s | ≤ 1 s |"
echo "| First sync pass after the mount | ${pass_seconds} s, read_bytes $read_bytes, rchar $rchar | — | a few MB |"
echo "| Idle CPU over 10 s | $idle % of a core | — | < 1 % |"
