#!/usr/bin/env bash
# A drive growing to 1,000, 10,000 and 100,000 small files beside gocryptfs, in one run and
# alternating step by step: each step makes a folder of 1,000 files of 4 KiB (+ sync) in ours,
# then the same in gocryptfs. At each size both are remounted in turn several times: mount
# time, a cold read of 1,000 random files and `ls -l` of one folder, each after a remount.
# Then both grow one folder to 100,000 files and list it after a remount. Prints a Markdown
# table of medians and ratios of time (> 1: ours slower). Never run as a test.
#
#   bench/full_drive.sh [build dir] [sizes] [rounds] [files in one folder]
#       (defaults: build-release, with mountelle and bench_volume_setup built in Release;
#        "1000 10000 100000"; 5 rounds; the largest size, 0 to skip the one-folder steps)
#
# A create step counts from the first file's open until syncfs of its folder returns. Our
# uploads are waited for after each of our steps, outside its time, so that neither file
# system's step shares the machine with them. A mount counts from the start of the mount
# command until a stat of the last file made answers. Nothing empties the host's page cache.
# Everything lives in one temporary folder (under $TMPDIR, else /var/tmp), removed at the end
# together with every mount, even when a step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
sizes=${2:-"1000 10000 100000"}
rounds=${3:-5}
largest=$(printf '%s\n' $sizes | sort -n | tail -1)
flat_count=${4:-$largest}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "full_drive.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in gocryptfs fusermount3 python3 flock; do
  command -v "$tool" >/dev/null || { echo "full_drive.sh: $tool is missing" >&2; exit 1; }
done
for count in $sizes $flat_count; do
  [ $((count % 1000)) -eq 0 ] || { echo "full_drive.sh: $count is not a multiple of 1000" >&2; exit 1; }
done

step_files=1000
window=5  # create steps whose median stands for a size

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-full-drive-XXXXXX")
source "$root/bench/drives.sh"

# make_step <folder> <first number> <count>: makes the folder and the files in it, each 4 KiB
# of its own (the number in its first bytes), syncs the folder's file system and prints the
# seconds taken.
make_step() {
  python3 - "$1" "$2" "$3" <<'EOF'
import ctypes, os, sys, time
folder, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(4096)
libc = ctypes.CDLL(None, use_errno=True)
start = time.perf_counter()
os.makedirs(folder, exist_ok=True)
for i in range(first, first + count):
    with open(os.path.join(folder, "f%06d.txt" % i), "wb") as f:
        f.write(b"%016d" % i + block[16:])
fd = os.open(folder, os.O_RDONLY)
try:
    if libc.syncfs(fd) != 0:
        sys.exit("full_drive.sh: syncfs: %s" % os.strerror(ctypes.get_errno()))
finally:
    os.close(fd)
print("%.3f" % (time.perf_counter() - start))
EOF
}


now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# timed_remount <ours|gocryptfs>: unmounts, mounts again and prints the seconds from the mount
# command until the last file made answers.
timed_remount() {
  local t0
  if [ "$1" = ours ]; then
    unmount "$ours_mnt"
    wait_released
    t0=$(now)
    HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
      "$mountelle" "$state_dir" "$ours_mnt" >&2
    wait_answers "$ours_mnt/$last"
  else
    unmount "$gocryptfs_mnt"
    sleep 0.2
    t0=$(now)
    gocryptfs -q -nosyslog -passfile "$work/gocryptfs.pass" "$gocryptfs_cipher" "$gocryptfs_mnt" >&2
    wait_answers "$gocryptfs_mnt/$last"
  fi
  since "$t0"
}

list_long() {  # list_long <folder> <files expected>: prints the seconds `ls -l` took
  local t0 listed
  t0=$(now)
  listed=$(ls -l "$1" | grep -c '^-')
  local took
  took=$(since "$t0")
  [ "$listed" -eq "$2" ] || { echo "full_drive.sh: ls -l $1 listed $listed files, not $2" >&2; return 1; }
  echo "$took"
}

# grow <prefix> <target>: steps of 1,000 files in turn until both hold `target` under the
# prefix (a folder per step for "d", one folder for "flat"); keeps every step's times.
declare -A created step_ours step_theirs
upload_wait=0
grow() {
  local prefix=$1 target=$2 step folder first t t0
  while [ "${created[$prefix]:-0}" -lt "$target" ]; do
    first=${created[$prefix]:-0}
    step=$((first / step_files))
    if [ "$prefix" = d ]; then folder=$(printf 'd%03d' "$step"); else folder=flat; fi
    t=$(make_step "$ours_mnt/$folder" "$first" "$step_files")
    step_ours[$prefix,$step]=$t
    t0=$(now)
    wait_ours_uploaded 0 $((${created[d]:-0} + ${created[flat]:-0} + step_files))
    upload_wait=$(awk -v a="$upload_wait" -v b="$(since "$t0")" 'BEGIN { print a + b }')
    step_theirs[$prefix,$step]=$(make_step "$gocryptfs_mnt/$folder" "$first" "$step_files")
    created[$prefix]=$((first + step_files))
    if [ $((created[$prefix] % 10000)) -eq 0 ] || [ "${created[$prefix]}" -eq "$target" ]; then
      echo "full_drive.sh: $prefix: ${created[$prefix]} files (last step: ours $t s," \
        "gocryptfs ${step_theirs[$prefix,$step]} s; waited for uploads $upload_wait s in all)" >&2
    fi
  done
}

# step_medians <prefix> <size>: median times of up to `window` steps near the size, ours and
# gocryptfs: those ending at the size and before it, or for a small size, the first ones.
step_medians() {
  local prefix=$1 s ours=() theirs=() lo hi made
  made=$((created[$prefix] / step_files))
  lo=$(($2 / step_files - window))
  ((lo >= 0)) || lo=0
  hi=$((lo + window - 1))
  ((hi < made)) || hi=$((made - 1))
  for ((s = lo; s <= hi; s++)); do
    ours+=("${step_ours[$prefix,$s]}")
    theirs+=("${step_theirs[$prefix,$s]}")
  done
  echo "full_drive.sh: $prefix: steps ending at $(((lo + 1) * step_files))..$(((hi + 1) * step_files))" \
    "files: ours ${ours[*]}; gocryptfs ${theirs[*]}" >&2
  echo "$(median "${ours[@]}") $(median "${theirs[@]}") $(((lo + 1) * step_files))–$(((hi + 1) * step_files))"
}

echo "full_drive.sh: working in $work" >&2
start_ours
start_gocryptfs

declare -A result
for size in $sizes; do
  grow d "$size"
  wait_ours_uploaded 0 "$size"
  last=$(printf 'd%03d/f%06d.txt' $(((size - 1) / step_files)) $((size - 1)))
  python3 - "$size" "$step_files" >"$work/cold-list" <<'EOF'
import random, sys
size, step = int(sys.argv[1]), int(sys.argv[2])
for i in random.Random(46).sample(range(size), min(size, 1000)):
    print("d%03d/f%06d.txt" % (i // step, i))
EOF
  list_folder=$(printf 'd%03d' $((size / step_files / 2)))
  declare -A times=()
  for ((round = 1; round <= rounds; round++)); do
    for name in ours gocryptfs; do
      mnt=${name}_mnt
      times[$name,mount]+="$(timed_remount $name) "
      times[$name,cold]+="$(read_listed "${!mnt}") "
      times[$name,mount]+="$(timed_remount $name) "
      times[$name,ls]+="$(list_long "${!mnt}/$list_folder" "$step_files") "
    done
  done
  for what in mount cold ls; do
    for name in ours gocryptfs; do
      # shellcheck disable=SC2086  # the times are words
      result[$size,$what,$name]=$(median ${times[$name,$what]})
      echo "full_drive.sh: $size files, $what, $name: ${times[$name,$what]}" >&2
    done
  done
done

for size in $sizes; do
  read -r result[$size,create,ours] result[$size,create,theirs] result[$size,create,steps] \
    < <(step_medians d "$size")
done

if [ "$flat_count" -gt 0 ]; then
  grow flat "$flat_count"
  wait_ours_uploaded 0 $((created[d] + flat_count))
  read -r result[flat,create,ours] result[flat,create,theirs] result[flat,create,steps] \
    < <(step_medians flat "$flat_count")
  flat_rounds=$(((rounds + 1) / 2))
  flat_times_ours=()
  flat_times_theirs=()
  for ((round = 1; round <= flat_rounds; round++)); do
    timed_remount ours >/dev/null
    flat_times_ours+=("$(list_long "$ours_mnt/flat" "$flat_count")")
    timed_remount gocryptfs >/dev/null
    flat_times_theirs+=("$(list_long "$gocryptfs_mnt/flat" "$flat_count")")
  done
  echo "full_drive.sh: ls -l of $flat_count in one folder: ours ${flat_times_ours[*]};" \
    "gocryptfs ${flat_times_theirs[*]}" >&2
fi

goal_row() {  # goal_row <files> <step> <ours> <theirs> <goal text> <ratio|seconds> <limit>
  local measured=$3 met
  [ "$6" = ratio ] && measured=$(ratio "$3" "$4")
  met=$(awk -v m="$measured" -v l="$7" 'BEGIN { print (m <= l ? "yes" : "no") }')
  echo "| $1 | $2 | $3 s | $4 s | $(ratio "$3" "$4") | $5 | $met |"
}

echo
echo "$(uname -srm), $(nproc) cores; $(gocryptfs -version | head -1 | cut -d';' -f1);" \
  "medians of $rounds rounds (mounts: $((2 * rounds)))"
echo
echo "| Files | Step | Brevanto | gocryptfs | Ratio (time) | Goal | Met |"
echo "|---|---|---|---|---|---|---|"
for size in $sizes; do
  goal_row "$size" "Create $step_files files of 4 KiB + sync (median of the steps ending at ${result[$size,create,steps]} files)" \
    "${result[$size,create,ours]}" "${result[$size,create,theirs]}" "ratio ≤ 1.0" ratio 1.0
  goal_row "$size" "Mount until the last file answers" \
    "${result[$size,mount,ours]}" "${result[$size,mount,gocryptfs]}" "≤ 1 s" seconds 1.0
  goal_row "$size" "Cold read of 1,000 random files (after remount)" \
    "${result[$size,cold,ours]}" "${result[$size,cold,gocryptfs]}" "ratio ≤ 1.0" ratio 1.0
  goal_row "$size" "\`ls -l\` of a folder of $step_files (after remount)" \
    "${result[$size,ls,ours]}" "${result[$size,ls,gocryptfs]}" "ratio ≤ 1.0" ratio 1.0
done
if [ "$flat_count" -gt 0 ]; then
  goal_row "$flat_count in one folder" \
    "Create $step_files files + sync (median of the steps ending at ${result[flat,create,steps]} files)" \
    "${result[flat,create,ours]}" "${result[flat,create,theirs]}" "ratio ≤ 1.0" ratio 1.0
  goal_row "$flat_count in one folder" "\`ls -l\` of the folder (after remount, median of $flat_rounds)" \
    "$(median "${flat_times_ours[@]}")" "$(median "${flat_times_theirs[@]}")" "ratio ≤ 1.0" ratio 1.0
fi
