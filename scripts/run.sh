#!/usr/bin/env bash
# Installs what is missing, builds the app and the mount program, sets up a test drive (a
# local folder store inside the drive's state directory) and mounts it in the home folder.
# Run it again at any time: an existing drive is mounted, never replaced.
#
# Secrets are kept by the Secret Service. On a machine without one, choose the file backend
# explicitly: BREVANTO_SECRET_STORE=file ./scripts/run.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BREVANTO_BUILD_DIR:-$here/build}"

bash "$here/scripts/install-deps.sh" >&2

# An existing build folder keeps the options it was made with.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBREVANTO_TESTS=OFF -DBREVANTO_BENCH=OFF >&2
fi
cmake --build "$build" --target Brevanto >&2

app="$build/Brevanto/Brevanto"
# The app ends with 0 only when the drive is set up and mounted; its lines say where, or why not.
if ! "$app" --create-test-drive --exit-after-mount; then
  echo "The drive is not mounted; the lines above say why." >&2
  exit 1
fi
cat <<TEXT

Eject it:          $app --unmount
Mount it again:    $0
Remove it:         $app --forget-test-drive   (only while it holds no files)
TEXT
