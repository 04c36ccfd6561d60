#!/usr/bin/env bash
# The long run of the random side-by-side test of the mounted drive and a plain folder: many
# seeds, many steps each (CI runs one short seed). Needs FUSE. Stops at the first failing seed
# and prints it; the same seed replays the same run.
#
#   bench/volume_random.sh [build dir] [first seed] [seeds] [steps]
#       (defaults: build-tests, 1, 20 seeds, 3000 steps; the build needs test_volume and
#        mountelle)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-tests}" && pwd)
first=${2:-1}
count=${3:-20}
steps=${4:-3000}
program=$build/tests/test_volume
for tool in "$program" "$build/FileSystemExtension/mountelle"; do
  [ -x "$tool" ] || { echo "volume_random.sh: $tool is missing; build it first" >&2; exit 1; }
done

for ((seed = first; seed < first + count; seed++)); do
  echo "seed $seed, $steps steps"
  if ! BREVANTO_RANDOM_SEED=$seed BREVANTO_RANDOM_STEPS=$steps "$program" \
      --gtest_filter='RandomOperationsTest.*' --gtest_brief=1; then
    echo "volume_random.sh: seed $seed failed (BREVANTO_RANDOM_SEED=$seed BREVANTO_RANDOM_STEPS=$steps)" >&2
    exit 1
  fi
done
echo "all $count seeds passed"
