#!/usr/bin/env bash
# How long a full drive takes to mount, beside gocryptfs: for each size, both get the same
# number of small files (in folders of 1,000), every one of ours uploaded, and then each is
# unmounted and mounted again several times in turn. Never run as a test.
#
#   bench/mount.sh [build dir] [sizes] [rounds] [baseline build dir]
#       (defaults: build-release, with mountelle and bench_volume_setup built in Release;
#        "1000 10000 100000"; 5 rounds; with a baseline, such as a Release build of an earlier
#        commit, its mountelle mounts the same drive in each round too)
#
# A mount counts from the start of the mount command until a stat of the last file made
# answers. Nothing empties the host's page cache, so both mount over folders it holds. Each
# size lives in one temporary folder (under $TMPDIR, else /var/tmp), removed with every mount
# before the next size and at the end, even when a step fails. Prints a Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
sizes=${2:-"1000 10000 100000"}
rounds=${3:-5}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
baseline=
[ -n "${4:-}" ] && baseline=$(cd "$4" && pwd)/FileSystemExtension/mountelle
for tool in "$mountelle" "$setup" ${baseline:+"$baseline"}; do
  [ -x "$tool" ] || { echo "mount.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fusermount3 python3 flock; do
  command -v "$tool" >/dev/null || { echo "mount.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=
mounts=()
state_dir=

is_mounted() { grep -qF " $1 " /proc/self/mountinfo; }

unmount() {
  local point=$1
  is_mounted "$point" || return 0
  fusermount3 -u "$point" 2>/dev/null || fusermount3 -u -z "$point" 2>/dev/null || true
}

# Our drive's state directory stays locked until mountelle has flushed and shut down.
wait_released() {
  local i
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    for i in $(seq 1200); do flock -n "$state_dir" true && return 0; sleep 0.05; done
    echo "mount.sh: mountelle did not let go of its state directory" >&2
    return 1
  fi
}

remove_work() {
  [ -n "$work" ] || return 0
  for point in "${mounts[@]}"; do unmount "$point"; done
  wait_released || true
  # Never descend into a mount that is somehow still there.
  rm -rf --one-file-system "$work"
  mounts=()
  state_dir=
  work=
}

cleanup() {
  local status=$?
  set +e
  remove_work
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_answers() {  # wait_answers <path>: until a stat of the path succeeds (at most 60 s)
  python3 - "$1" <<'EOF'
import os, sys, time
deadline = time.monotonic() + 60
while True:
    try:
        os.stat(sys.argv[1])
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("mount.sh: %s did not answer" % sys.argv[1])
        time.sleep(0.002)
EOF
}

fill() {  # fill <folder> <count>: small distinct files, 1,000 a folder
  python3 - "$1" "$2" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.mkdir(sub)
    with open(os.path.join(sub, "f%04d.txt" % (i % 1000)), "wb") as f:
        f.write(b"file %d\n" % i + os.urandom(100))
EOF
}

# Runs the command and sets `elapsed` to the seconds it took.
timed() {
  local start
  start=$(date +%s.%N)
  "$@"
  elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
}

# A mount counts as done once a stat of the last file made answers through it.
mount_ours_answering() { mount_ours "$@"; wait_answers "$ours/$last"; }
mount_gocryptfs_answering() { mount_gocryptfs; wait_answers "$plain/$last"; }

# Every file is stored once status.json shows nothing pending or uploading.
wait_ours_uploaded() {
  local i
  for i in $(seq 36000); do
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
  echo "mount.sh: our drive did not finish uploading in an hour" >&2
  return 1
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A result

for count in $sizes; do
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-mount-bench-XXXXXX")
  home=$work/ours-home
  ours=$work/ours
  cipher=$work/gocryptfs-cipher
  plain=$work/gocryptfs
  mkdir -p "$home" "$ours" "$cipher" "$plain"
  last=$(printf 'd%03d/f%04d.txt' $(((count - 1) / 1000)) $(((count - 1) % 1000)))

  mount_ours() {  # mount_ours [program]
    HOME=$home XDG_DATA_HOME=$home/data BREVANTO_SECRET_STORE=file \
      "${1:-$mountelle}" "$state_dir" "$ours"
  }
  mount_gocryptfs() {
    gocryptfs -q -nosyslog -passfile "$work/gocryptfs.pass" "$cipher" "$plain"
  }

  echo "mount.sh: $count files in $work" >&2
  state_dir=$(HOME=$home "$setup" "$home")
  mounts+=("$ours")
  mount_ours
  fill "$ours" "$count"
  wait_ours_uploaded
  # Throw-away password, made for this run and removed with the folder.
  head -c 24 /dev/urandom | base64 >"$work/gocryptfs.pass"
  gocryptfs -q -init -passfile "$work/gocryptfs.pass" "$cipher" >/dev/null
  mounts+=("$plain")
  mount_gocryptfs
  fill "$plain" "$count"
  unmount "$ours"
  wait_released
  unmount "$plain"
  result[$count,folders]=$(find "$state_dir/cache" -mindepth 1 -maxdepth 1 -type d | wc -l)

  ours_times=()
  theirs_times=()
  baseline_times=()
  for round in $(seq "$rounds"); do
    if [ -n "$baseline" ]; then
      timed mount_ours_answering "$baseline"
      baseline_times+=("$elapsed")
      unmount "$ours"
      wait_released
    fi

    timed mount_ours_answering
    ours_times+=("$elapsed")
    unmount "$ours"
    wait_released

    timed mount_gocryptfs_answering
    theirs_times+=("$elapsed")
    unmount "$plain"
    sleep 0.2
  done
  result[$count,ours]=$(median "${ours_times[@]}")
  result[$count,theirs]=$(median "${theirs_times[@]}")
  [ -n "$baseline" ] && result[$count,baseline]=$(median "${baseline_times[@]}")
  echo "mount.sh: $count files: ours ${ours_times[*]}; gocryptfs ${theirs_times[*]}" \
    "${baseline:+; baseline ${baseline_times[*]}}" >&2
  remove_work
done

echo
echo "$(uname -srm), $(nproc) cores; $(gocryptfs -version | head -1 | cut -d';' -f1); median of $rounds mounts"
echo
if [ -n "$baseline" ]; then
  echo "| Files | Chunk cache folders | Brevanto mount | Baseline mount | gocryptfs mount | Ratio | Baseline ratio | Goal ≤ 1 s |"
  echo "|---|---|---|---|---|---|---|---|"
else
  echo "| Files | Chunk cache folders | Brevanto mount | gocryptfs mount | Ratio | Goal ≤ 1 s |"
  echo "|---|---|---|---|---|---|"
fi
for count in $sizes; do
  met=$(awk -v t="${result[$count,ours]}" 'BEGIN { print (t <= 1.0 ? "yes" : "no") }')
  if [ -n "$baseline" ]; then
    echo "| $count | ${result[$count,folders]} | ${result[$count,ours]} s | ${result[$count,baseline]} s |" \
      "${result[$count,theirs]} s | $(ratio "${result[$count,ours]}" "${result[$count,theirs]}") |" \
      "$(ratio "${result[$count,baseline]}" "${result[$count,theirs]}") | $met |"
  else
    echo "| $count | ${result[$count,folders]} | ${result[$count,ours]} s | ${result[$count,theirs]} s |" \
      "$(ratio "${result[$count,ours]}" "${result[$count,theirs]}") | $met |"
  fi
done
