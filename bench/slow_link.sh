#!/usr/bin/env bash
# Our drive and rclone's crypt mount over one S3 server (s3rver) behind a slow link: 50 Mbit/s
# each way and 40 ms round trip, as a person's connection to a store far away. Each over its own
# prefix of one bucket, alternating round by round. Never run as a test.
#
#   bench/slow_link.sh [build dir] [rounds] [MiB] [small files]
#       (defaults: build-release, 3 rounds, a file of 200 MiB, 2000 files of 4 KiB; needs the
#        Release build of mountelle and bench_volume_setup, s3rver, rclone, vde2's vde_switch,
#        wirefilter, vde_plug and dpipe, and ip and tc from iproute2)
#   RATE=50mbit DELAY_MS=20 bench/slow_link.sh ...   the rate of each direction (tc tbf) and the
#                                                    delay each way (wirefilter)
#
# The link: two network namespaces of the benchmark's own, the mounts' side and the server's,
# each with a tap of a vde_switch running inside it; the two switches are joined through
# wirefilter, which delays every frame (the kernel has no netem), and each tap sends through a
# token bucket filter (tc tbf). The addresses are from the documentation range 192.0.2.0/24 and
# live only in these two namespaces, which reach nothing else (the near side's default route
# leads to the far side, which forwards nothing). mountelle and rclone enter the
# mounts' namespace for their network only (nsenter --net): their mounts are in the machine's
# mount namespace, where the benchmark reads them.
#
# The big file is written and uploaded before the link is slowed. Each round, for ours and then
# rclone, after a remount with every cache emptied (the file is looked up first, untimed, and
# the link let quiet for 2 s):
#   - first byte: open and read of one byte at the start;
#   - first byte after a seek: in the same open, one byte 137 MiB further on;
#   - whole read: after another cold remount, dd of the whole file;
#   - small files stored: `cp -r` of a folder of 4 KiB files (sub-folders of 1,000), then until
#     every file is on the server: ours until status.json shows nothing pending or uploading,
#     rclone's until the server holds every file's object under its prefix (rclone uploads a
#     closed file after its default write-back delay of 5 s, as a person's mount does).
# Prints every round's figures and the medians.
#
# Everything lives in one temporary folder (under $TMPDIR, else /var/tmp), removed at the end
# with every mount, the server, the switches and the namespaces, even when a step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rounds=${2:-3}
big_mib=${3:-200}
small_files=${4:-2000}
rate=${RATE:-50mbit}
delay_ms=${DELAY_MS:-20}
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
for tool in "$mountelle" "$setup"; do
  [ -x "$tool" ] || { echo "slow_link.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in rclone node fusermount3 python3 flock ip tc nsenter vde_switch wirefilter vde_plug dpipe; do
  command -v "$tool" >/dev/null || { echo "slow_link.sh: $tool is missing" >&2; exit 1; }
done
s3rver_package=${S3RVER_PACKAGE:-$root/.tools/node_modules/s3rver}
[ -f "$s3rver_package/package.json" ] ||
  { echo "slow_link.sh: s3rver is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ "$big_mib" -gt 140 ] || { echo "slow_link.sh: the file must be over 140 MiB (the seek)" >&2; exit 1; }
[ "$small_files" -gt 0 ] && [ $((small_files % 1000)) -eq 0 ] ||
  { echo "slow_link.sh: $small_files is not a positive multiple of 1000" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-slow-link-XXXXXX")
source "$root/bench/drives.sh"

# --- the link -----------------------------------------------------------------------------
near=brevanto-near-$$
far=brevanto-far-$$
near_ip=192.0.2.1
far_ip=192.0.2.2
wire_pid=

wire_down() {
  [ -n "$wire_pid" ] || return 0
  kill -- "-$wire_pid" 2>/dev/null || true
  while kill -0 "$wire_pid" 2>/dev/null; do sleep 0.1; done
  wire_pid=
}
# The switches joined, through wirefilter's delay when given one. dpipe makes itself a process
# group of its own (and fails in a session of its own), ended whole.
wire_up() {  # wire_up [delay ms]
  if [ -n "${1:-}" ]; then
    dpipe vde_plug "$work/switch-near" = wirefilter -d "$1" = vde_plug "$work/switch-far" \
      2>"$work/wire.log" &
  else
    dpipe vde_plug "$work/switch-near" = vde_plug "$work/switch-far" 2>"$work/wire.log" &
  fi
  wire_pid=$!
}
net_down() {
  set +e
  wire_down
  for side in near far; do
    [ -f "$work/switch-$side.pid" ] && kill "$(cat "$work/switch-$side.pid")" 2>/dev/null
    rm -f "$work/switch-$side.pid"
  done
  ip netns del "$near" 2>/dev/null
  ip netns del "$far" 2>/dev/null
}
# Mounts go first, while the server can still be reached; then the link; then drives.sh's
# cleanup of the processes and the folder.
trap 'status=$?; set +e; for point in "${mounts[@]}"; do unmount "$point"; done; wait_released
      net_down; (exit $status); cleanup' EXIT

net_up() {
  local side ns tap ip
  for side in near far; do
    [ $side = near ] && { ns=$near; tap=vnear; ip=$near_ip; } || { ns=$far; tap=vfar; ip=$far_ip; }
    ip netns add "$ns"
    # nsenter --net and not ip netns exec, which also gives a mount namespace of its own: that
    # would keep a copy of every FUSE drive mounted at the start, and their programs running
    # after those drives are unmounted, until the benchmark ends.
    nsenter --net="/run/netns/$ns" vde_switch -d -s "$work/switch-$side" -t "$tap" \
      -p "$work/switch-$side.pid" -M "$work/switch-$side.mgmt" </dev/null >/dev/null
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$ip/24" dev "$tap"
    ip -n "$ns" link set "$tap" up
  done
  # The drive counts itself offline without a default route. The far side forwards nothing,
  # so what is sent there for any other address ends there.
  ip -n "$near" route add default via "$far_ip"
  wire_up
}
slow_down() {
  local ns tap
  wire_down
  wire_up "$delay_ms"
  for pair in "$near:vnear" "$far:vfar"; do
    ns=${pair%%:*} tap=${pair##*:}
    tc -n "$ns" qdisc replace dev "$tap" root tbf rate "$rate" burst 32kb latency 100ms
  done
}
near_do() { nsenter --net="/run/netns/$near" "$@"; }

net_up

# --- the server, on the far side ----------------------------------------------------------
bucket=bench
mkdir -p "$work/s3"
nsenter --net="/run/netns/$far" node --openssl-legacy-provider "$root/tests/support/s3rver-sigv4.js" \
  "$s3rver_package" "$work/s3" "$bucket" --conditional-writes "--address=$far_ip" \
  >"$work/s3rver.log" 2>&1 &
echo $! >"$work/s3rver.pid"
for _ in $(seq 300); do grep -q "S3rver listening on" "$work/s3rver.log" && break; sleep 0.1; done
port=$(grep -o "S3rver listening on .*" "$work/s3rver.log" | head -1 | sed 's/.*://')
[ -n "$port" ] || { echo "slow_link.sh: s3rver did not start" >&2; cat "$work/s3rver.log" >&2; exit 1; }
endpoint=http://$far_ip:$port

# --- the two file systems, on the near side -----------------------------------------------
mount_ours() {
  HOME=$ours_home XDG_DATA_HOME=$ours_home/data BREVANTO_SECRET_STORE=file \
    near_do "$mountelle" "$state_dir" "$ours_mnt"
  wait_mounted "$ours_mnt"
}
start_ours_s3() {
  mkdir -p "$ours_home" "$ours_mnt"
  state_dir=$(HOME=$ours_home near_do "$setup" "$ours_home" "$endpoint" "$bucket")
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
unset AWS_CA_BUNDLE  # rclone's S3 client refuses a CA bundle for a plain-HTTP endpoint
mount_rclone() {
  near_do rclone mount benchcrypt: "$rclone_mnt" --vfs-cache-mode full \
    --cache-dir "$work/rclone-cache" --log-file "$work/rclone.log" -v &
  echo $! >"$work/rclone.pid"
  wait_mounted "$rclone_mnt" || { tail -20 "$work/rclone.log" >&2; return 1; }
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

echo "slow_link.sh: preparing in $work" >&2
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

head -c $((big_mib << 20)) /dev/urandom >"$work/big"
dd if="$work/big" of="$ours_mnt/big.bin" bs=1M conv=fsync status=none
wait_ours_uploaded
near_do rclone copyto "$work/big" benchcrypt:big.bin
make_source "$work/small" "$small_files"

slow_down
echo "slow_link.sh: link at $rate each way, ${delay_ms} ms each way; round trip:" \
  "$(near_do python3 -c 'import socket, sys, time
s = socket.socket(); t = time.perf_counter(); s.connect((sys.argv[1], int(sys.argv[2])))
print("%.3f s (a TCP connect)" % (time.perf_counter() - t))' "$far_ip" "$port")" >&2

# After a remount the drive and rclone ask the server for what they start with: the link is let
# quiet before a measure, and the file is looked up first, so that a first byte is the read's.
settle() { stat "$1" >/dev/null; sleep 2; }

first_bytes() {  # first_bytes <file>: seconds to the first byte, and to one after a seek
  python3 - "$1" <<'EOF'
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
start = time.perf_counter()
assert len(os.read(fd, 1)) == 1
first = time.perf_counter() - start
os.lseek(fd, (137 << 20) + 4321, os.SEEK_SET)
start = time.perf_counter()
assert len(os.read(fd, 1)) == 1
print("%.3f %.3f" % (first, time.perf_counter() - start))
os.close(fd)
EOF
}

timed() {  # timed <command...>: prints the seconds taken
  python3 -c 'import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], check=True)
print("%.3f" % (time.perf_counter() - start))' "$@"
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

# The server holds an object once its metadata file is written, after its content.
rclone_stored_at_least() {  # rclone_stored_at_least <objects>: waits (10 minutes at most)
  python3 - "$work/s3/$bucket/rclone" "$1" <<'EOF'
import os, sys, time
folder, wanted = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 600
while time.monotonic() < deadline:
    count = 0
    for _, _, names in os.walk(folder):
        count += sum(1 for name in names if name.endswith("._S3rver_metadata.json"))
    if count >= wanted:
        sys.exit(0)
    time.sleep(0.1)
sys.exit("slow_link.sh: rclone did not store every file in 10 minutes")
EOF
}

last() { echo "$1" | awk '{ print $NF }'; }
declare -A first seek whole stored copied
for ((round = 1; round <= rounds; round++)); do
  for name in ours rclone; do
    mnt=${name}_mnt
    "remount_${name}_cold"
    settle "${!mnt}/big.bin"
    read -r f s < <(first_bytes "${!mnt}/big.bin")
    first[$name]+="$f " seek[$name]+="$s "
    "remount_${name}_cold"
    settle "${!mnt}/big.bin"
    whole[$name]+="$(timed dd if="${!mnt}/big.bin" of=/dev/null bs=1M status=none) "

    t0=$(now)
    copied[$name]+="$(timed cp -r "$work/small" "${!mnt}/small-$round") "
    if [ $name = ours ]; then
      wait_ours_uploaded 0 $((1 + round * small_files))  # files only, big.bin too
    else
      rclone_stored_at_least $((1 + round * small_files))  # and big.bin
    fi
    stored[$name]+="$(since "$t0") "
  done
  echo "slow_link.sh: round $round of $rounds, ours / rclone: first byte $(last "${first[ours]}") /" \
    "$(last "${first[rclone]}") s, after a seek $(last "${seek[ours]}") / $(last "${seek[rclone]}") s," \
    "whole $(last "${whole[ours]}") / $(last "${whole[rclone]}") s, small files stored" \
    "$(last "${stored[ours]}") / $(last "${stored[rclone]}") s" >&2
done
remount_ours_cold
cmp -s "$work/big" "$ours_mnt/big.bin" || { echo "slow_link.sh: ours read back other bytes" >&2; exit 1; }

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
row() {  # row <label> <array name> <goal text> <goal for ours: "rclone", seconds or none>
  local -n values=$2
  local o t r met
  o=$(echo "${values[ours]}" | median)
  t=$(echo "${values[rclone]}" | median)
  r=$(awk -v a="$o" -v b="$t" 'BEGIN { printf "%.2f", a / b }')
  if [ -z "$4" ]; then
    met=
  elif [ "$4" = rclone ]; then
    met=$(awk -v a="$o" -v b="$t" 'BEGIN { print (a <= b ? "yes" : "no") }')
  else
    met=$(awk -v a="$o" -v b="$4" 'BEGIN { print (a <= b ? "yes" : "no") }')
  fi
  echo "| $1 | ${values[ours]% } (median $o) | ${values[rclone]% } (median $t) | $r | $3 | $met |"
}
echo
echo "$(uname -srm), $(nproc) cores; $(rclone version | head -1), s3rver behind $rate each way" \
  "and $((2 * delay_ms)) ms round trip; $rounds rounds, alternating"
echo
echo "| Over the slow link | Brevanto, s | rclone crypt, s | Ratio (time) | Goal | Met |"
echo "|---|---|---|---|---|---|"
row "First byte of a $big_mib MiB file, empty cache" first "≤ 0.25 s" 0.25
row "First byte after a seek of 137 MiB" seek "≤ 0.25 s" 0.25
row "Whole read of $big_mib MiB" whole "≤ rclone" rclone
row "cp -r of $small_files files of 4 KiB" copied "" ""
row "The same until all stored" stored "≤ rclone" rclone
