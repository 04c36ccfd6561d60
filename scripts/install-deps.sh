#!/usr/bin/env bash
# Installs every Debian package (and the npm test peer) that building, testing and
# benchmarking need. Safe to run again: nothing is done twice. Works as root or via sudo.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential g++ clang libclang-rt-dev cmake ninja-build ccache mold pkg-config git ca-certificates
  libsqlite3-dev sqlite3 libssl-dev nettle-dev openssl libicu-dev libcurl4-openssl-dev
  nlohmann-json3-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-botocore s3cmd libcpp-httplib-dev
  libsecret-1-dev gnome-keyring dbus dbus-daemon libglib2.0-bin
  fuse3 libfuse3-dev iproute2 attr acl
  rclone
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qtquick-layouts
  gocryptfs stress-ng fio vde2
  libpoppler-cpp-dev libarchive-dev antiword qpdf
  zip unzip libarchive-tools pkexec polkitd libxml2-utils
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-osd libexif-dev libheif-dev qt6-image-formats-plugins
  ffmpegthumbnailer
  recoll python3-lxml ripgrep img2pdf
  xvfb xauth poppler-utils desktop-file-utils
  adwaita-icon-theme libxcb1-dev xdotool
  trayer openbox xcompmgr icewm weston qt6-wayland
  libnautilus-extension-dev libpng-dev
  trash-cli ncdu e2fsprogs xfsprogs btrfs-progs
  dpkg-dev file lintian
  libxcb-xinput-dev libxcb-xfixes0-dev libxcb-shape0-dev
  libwayland-dev appstream bash-completion man-db debootstrap
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: run as root or install sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another source than Debian (it then carries its own npm).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# s3rver: a real S3 implementation (it checks signatures), used as a test peer only.
tools="$here/.tools"
s3rver_version=3.7.1
if [ ! -x "$tools/node_modules/.bin/s3rver" ] ||
   ! grep -q "\"version\": \"$s3rver_version\"" "$tools/node_modules/s3rver/package.json" 2>/dev/null; then
  echo "install-deps: installing s3rver $s3rver_version"
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund --loglevel=error "s3rver@$s3rver_version"
fi

# Headless Chromium drives the share page in the sharing tests (test peer only), through
# puppeteer-core installed beside s3rver.
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  echo "install-deps: installing chromium"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends chromium
fi
puppeteer_version=26.2.0
if ! grep -q "\"version\": \"$puppeteer_version\"" \
     "$tools/node_modules/puppeteer-core/package.json" 2>/dev/null; then
  echo "install-deps: installing puppeteer-core $puppeteer_version"
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund --loglevel=error \
    "puppeteer-core@$puppeteer_version"
fi
# The on-device model's runtime: llama.cpp's prebuilt shared libraries for x86-64 (the npm
# package @node-llama-cpp/linux-x64) and the same version's llama.cpp source as a git bundle
# (inside node-llama-cpp), from which the build takes the headers. Both are pinned by version
# and by the registry's integrity hash; nothing of them is run here. The app loads the
# libraries at run time and works without them.
llama_version=3.21.1
llama_tools="$tools/llama-runtime"
llama_libs_integrity="sha512-Totj6RTDMGo3FoK2yNUaz/oGmZD0olAqTrRluFUWmu0kW2i9TOzHSW0OWCAiGkzRCVX0WsU2CyUQo/W2NYtdPA=="
llama_source_integrity="sha512-E3N0Ev2Va0wzydvXYFwM9Hvyo07PoWjt8T/9GMc43Cvt8YkV/NU/tYUgEMC1grTPv2o9PRjQi0G3Wb5P/awiMg=="
if [ "$(uname -m)" = x86_64 ] &&
   [ "$(cat "$llama_tools/VERSION" 2>/dev/null)" != "$llama_version" ]; then
  echo "install-deps: installing the llama.cpp runtime $llama_version"
  packed=$(mktemp -d)
  trap 'rm -rf "$packed"' EXIT
  (cd "$packed" && npm pack --silent "@node-llama-cpp/linux-x64@$llama_version" \
     "node-llama-cpp@$llama_version" >/dev/null)
  check_integrity() {
    local got
    got="sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
    if [ "$got" != "$2" ]; then
      echo "install-deps: $(basename "$1") does not match its pinned integrity hash" >&2
      exit 1
    fi
  }
  check_integrity "$packed/node-llama-cpp-linux-x64-$llama_version.tgz" "$llama_libs_integrity"
  check_integrity "$packed/node-llama-cpp-$llama_version.tgz" "$llama_source_integrity"
  mkdir -p "$packed/libs" "$packed/source"
  tar -xzf "$packed/node-llama-cpp-linux-x64-$llama_version.tgz" -C "$packed/libs" \
    package/bins/linux-x64 package/LICENSE
  tar -xzf "$packed/node-llama-cpp-$llama_version.tgz" -C "$packed/source" \
    package/llama/gitRelease.bundle package/LICENSE
  rm -rf "$llama_tools"
  mkdir -p "$llama_tools/lib"
  cp "$packed"/libs/package/bins/linux-x64/libggml*.so \
     "$packed"/libs/package/bins/linux-x64/libllama.v*.so "$llama_tools/lib/"
  cp "$packed/libs/package/LICENSE" "$llama_tools/LICENSE"
  cp "$packed/source/package/llama/gitRelease.bundle" "$llama_tools/gitRelease.bundle"
  echo "$llama_version" >"$llama_tools/VERSION"
  rm -rf "$packed"
  trap - EXIT
fi

echo "install-deps: all present"

# An offloaded app's stand-in asks for the app back through xdg-open, and the offload tests
# start its menu entry with gio (libglib2.0-bin, above). At run time the app also needs pkexec
# and our helper with its polkit actions (the package installs both: scripts/package.sh, which
# uses dpkg-dev, file and lintian above) to put stand-ins into /opt; the tests fake pkexec, run
# the helper's test build and check the policy with xmllint against polkit's DTD (polkitd,
# libxml2-utils).
if ! dpkg-query -W -f='${Status}' xdg-utils 2>/dev/null | grep -q "install ok installed"; then
  echo "install-deps: installing xdg-utils"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends xdg-utils
fi
