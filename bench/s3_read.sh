#!/usr/bin/env bash
# A big file read back over S3 with the local cache empty: our drive and rclone's crypt mount,
# each over its own prefix of one bucket of s3rver on loopback, alternating round by round.
# Before every read both are remounted and their chunk caches emptied, so every byte comes
# from the server. Prints the median of each and the ratio of times (> 1: ours slower).
# Never run as a test.
#
#   bench/s3_read.sh [build dir] [rounds] [MiB]   (default: build-release, 5 rounds, 512 MiB;
#                                                  needs the Release build of mountelle and
#                                                  bench_volume_setup, s3rver and rclone)
#   CPU_REPORT=1 bench/s3_read.sh ...             also the CPU seconds the server and the
#                                                  mount process spend on each read
#
# Everything lives in one temporary folder (under $TMPDIR, else /var/tmp), removed at the end
# together with every mount and the server, even when a step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rounds=${2:-5}
big_mib=${3:-512}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "s3_read.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in rclone node fusermount3 python3; do
  command -v "$tool" >/dev/null || { echo "s3_read.sh: $tool is missing" >&2; exit 1; }
done
s3rver_package=${S3RVER_PACKAGE:-$root/.tools/node_modules/s3rver}
[ -f "$s3rver_package/package.json" ] ||
  { echo "s3_read.sh: s3rver is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-s3-read-bench-XXXXXX")
source "$root/bench/drives.sh"

# --- the server ---------------------------------------------------------------------------
bucket=bench
mkdir -p "$work/s3"
node --openssl-legacy-provider "$root/tests/support/s3rver-sigv4.js" "$s3rver_package" \
  "$work/s3" "$bucket" --conditional-writes >"$work/s3rver.log" 2>&1 &
echo $! >"$work/s3rver.pid"
for _ in $(seq 300); do grep -q "S3rver listening on" "$work/s3rver.log" && break; sleep 0.1; done
port=$(grep -o "S3rver listening on .*" "$work/s3rver.log" | head -1 | sed 's/.*://')
[ -n "$port" ] || { echo "s3_read.sh: s3rver did not start" >&2; exit 1; }
endpoint=http://127.0.0.1:$port

# --- the two file systems -----------------------------------------------------------------
start_ours_s3() {
  mkdir -p "$ours_home" "$ours_mnt"
  state_dir=$(HOME=$ours_home "$setup" "$ours_home" "$endpoint" "$bucket")
  mounts+=("$ours_mnt")
  mount_ours
}
remount_ours_cold() {
  unmount "$ours_mnt"
  wait_released
  rm -rf "$state_dir/cache" "$state_dir/kept"
  mount_ours
}

rclone_mnt=$work/rclone
export RCLONE_CONFIG=$work/rclone.conf
# The server is plain HTTP on loopback; rclone's S3 client refuses to start with a CA bundle
# set for its transport.
unset AWS_CA_BUNDLE
mount_rclone() {
  rclone mount benchcrypt: "$rclone_mnt" --vfs-cache-mode full \
    --cache-dir "$work/rclone-cache" --log-file "$work/rclone.log" &
  echo $! >"$work/rclone.pid"
  wait_mounted "$rclone_mnt" || { tail -5 "$work/rclone.log" >&2; return 1; }
}
remount_rclone_cold() {
  unmount "$rclone_mnt"
  local pid
  pid=$(cat "$work/rclone.pid")
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  rm -f "$work/rclone.pid"
  rm -rf "$work/rclone-cache"
  mkdir -p "$work/rclone-cache"
  mount_rclone
}

echo "s3_read.sh: preparing in $work" >&2
start_ours_s3
umask_before=$(umask)
umask 077
cat >"$RCLONE_CONFIG" <<EOF
[benchs3]
type = s3
provider = Other
access_key_id = S3RVER
secret_access_key = S3RVER
endpoint = $endpoint
force_path_style = true

[benchcrypt]
type = crypt
remote = benchs3:$bucket/rclone
password = $(rclone obscure "$(head -c 24 /dev/urandom | base64)")
password2 = $(rclone obscure "$(head -c 24 /dev/urandom | base64)")
EOF
umask "$umask_before"
mkdir -p "$rclone_mnt" "$work/rclone-cache"
mounts+=("$rclone_mnt")
mount_rclone

head -c $((big_mib << 20)) /dev/urandom >"$work/source"
dd if="$work/source" of="$ours_mnt/big.bin" bs=1M conv=fsync status=none
wait_ours_uploaded
rclone copyto "$work/source" benchcrypt:big.bin

timed() {  # timed <command...>: prints the seconds taken
  python3 -c 'import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], check=True)
print("%.3f" % (time.perf_counter() - start))' "$@"
}

cpu_seconds() {  # cpu_seconds <pid>: user and system time so far
  awk -v tck="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tck }' "/proc/$1/stat"
}
keep_awake
declare -A times
for ((round = 1; round <= rounds; round++)); do
  for name in ours rclone; do
    mnt=${name}_mnt
    "remount_${name}_cold"
    if [ "${CPU_REPORT:-0}" = 1 ]; then
      server_before=$(cpu_seconds "$(cat "$work/s3rver.pid")")
      [ $name = ours ] && client=$(pgrep -f -- "$mountelle $state_dir" | head -1) ||
        client=$(cat "$work/rclone.pid")
      client_before=$(cpu_seconds "$client")
    fi
    times[$name]+="$(timed dd if="${!mnt}/big.bin" of=/dev/null bs=1M status=none) "
    if [ "${CPU_REPORT:-0}" = 1 ]; then
      echo "s3_read.sh: $name: server $(awk -v a="$server_before" -v b="$(cpu_seconds "$(cat "$work/s3rver.pid")")" 'BEGIN { print b - a }') s CPU, client $(awk -v a="$client_before" -v b="$(cpu_seconds "$client")" 'BEGIN { print b - a }') s CPU" >&2
    fi
  done
  echo "s3_read.sh: round $round of $rounds done" >&2
done
remount_ours_cold
cmp -s "$work/source" "$ours_mnt/big.bin" || { echo "s3_read.sh: ours read back other bytes" >&2; exit 1; }

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ours=$(echo "${times[ours]}" | median)
theirs=$(echo "${times[rclone]}" | median)
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.0 ? "yes" : "no") }')
echo
echo "$(uname -srm), $(nproc) cores; $(rclone version | head -1), s3rver on loopback; median of $rounds rounds"
echo
echo "| Cold read over S3 | Brevanto | rclone crypt | Ratio (time) | Goal ≤ 1.0 |"
echo "|---|---|---|---|---|"
echo "| $big_mib MiB file, empty cache | $ours s | $theirs s | $ratio | $met |"
echo "  all: ours ${times[ours]}/ rclone ${times[rclone]}" >&2
