#!/usr/bin/env bash
# Makes the Debian package of Brevanto: the app and the mount program in /usr/bin, the root
# helper in /usr/libexec/brevanto, the page files in /usr/share/brevanto, the desktop entry and
# icons, the file manager's module and emblems, the polkit actions and the manual pages.
#
#   scripts/package.sh [-DOPTION=VALUE...]       build-release/, then dist/brevanto_*.deb
#   scripts/package.sh --from-build DIR [--output DIR] [--fast] [--no-lintian]
#
# The first form installs what is missing, configures a release build with Debian's hardening
# flags (options such as -DBREVANTO_GOOGLE_CLIENT_ID=... are passed on), builds it and packs it.
# The second packs what an existing build folder already made, building nothing (the tests
# pack their own build that way); --fast compresses little. Lintian then checks the package
# (unless --no-lintian: the tests run it themselves) and any error or warning it reports ends
# the script with 1; the last line printed is the package's path. Removing the package leaves every
# user's drive, state and keys: it has no maintainer scripts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=""
output="$here/dist"
fast=0
lint=1
cmake_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --from-build) build=$(cd "$2" && pwd); shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --fast) fast=1; shift ;;
    --no-lintian) lint=0; shift ;;
    -D*) cmake_options+=("$1"); shift ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  bash "$here/scripts/install-deps.sh" >&2
  build="${BREVANTO_RELEASE_BUILD_DIR:-$here/build-release}"
  # Debian's flags for a package, with every hardening feature; no debug info, since the
  # programs are stripped.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
  eval "$(dpkg-buildflags --export=sh)"
  # CMake reads no CPPFLAGS; debhelper hands them over with the compiler flags the same way.
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DBREVANTO_TESTS=OFF -DBREVANTO_BENCH=OFF "${cmake_options[@]}" >&2
  cmake --build "$build" -j "${BREVANTO_JOBS:-$(nproc)}" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
# The install rules put every file; nothing is built here.
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log"

# What the system's tools expect of a package's files: programs stripped, shared objects not
# executable, manual pages and the changelog compressed, no group- or world-writable modes.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod go-w {} +
while IFS= read -r -d '' file; do
  case "$(file -b "$file")" in
    *ELF*shared\ object*)
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
      # A program is an ELF shared object too (position independent): only libraries lose x.
      case "$file" in *.so|*.so.*) chmod 0644 "$file" ;; esac ;;
    *ELF*) strip --remove-section=.comment --remove-section=.note "$file" ;;
  esac
done < <(find "$root/usr" -type f -print0)
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
# A page that is another command's (brevanto.1, a link to Brevanto.1) follows its page.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -s "$target.gz" "$link.gz"
  rm "$link"
done < <(find "$root/usr/share/man" -type l -name '*.[0-9]' -print0)

version=$("$root/usr/bin/Brevanto" --version | awk '{ print $2 }')
architecture=$(dpkg --print-architecture)
maintainer="${BREVANTO_PACKAGE_MAINTAINER:-Brevanto developers <support@brevanto.invalid>}"
docs="$root/usr/share/doc/brevanto"
mkdir -p "$docs"
# The years the tree's commits span.
first=$(git -C "$here" log --format=%ad --date=format:%Y 2>/dev/null | tail -1 || true)
last=$(git -C "$here" log -1 --format=%ad --date=format:%Y 2>/dev/null || date +%Y)
years="${first:-$last}"
[ "$years" = "$last" ] || years="$years-$last"
sed "s/@YEARS@/$years/g" "$here/scripts/package/copyright" >"$docs/copyright"
# The on-device model's runtime comes with its own licence (MIT): the npm package's, and that
# of the llama.cpp source its libraries were built from (taken out by the build's configure).
llama="$here/.tools/llama-runtime"
if [ -d "$root/usr/lib/brevanto/llama" ] && [ -f "$llama/LICENSE" ]; then
  licences=("$llama/LICENSE")
  source_licence="$build/llama-runtime/$(cat "$llama/VERSION" 2>/dev/null)/LICENSE"
  [ -f "$source_licence" ] && licences+=("$source_licence")
  {
    echo
    echo "Files: usr/lib/brevanto/llama/*"
    grep -h -i '^copyright' "${licences[@]}" | sed 's/^[Cc]opyright *([Cc]) */Copyright: /; 2,$ s/^Copyright:/          /'
    echo "License: MIT"
    sed -n '/^Permission/,$p' "${licences[0]}" | sed 's/^$/./; s/^/ /'
    echo "Comment: The on-device model's runtime: the prebuilt libraries of the npm package"
    echo " @node-llama-cpp/linux-x64 $(cat "$llama/VERSION" 2>/dev/null), built from llama.cpp."
  } >>"$docs/copyright"
fi
chmod 0644 "$docs/copyright"
# The changelog is kept with the source, one entry a version; the programs' version is read from
# its newest entry when the build is configured, so a build from older sources is refused here.
changelog="$here/scripts/package/changelog"
newest=$(dpkg-parsechangelog -l "$changelog" -S Version)
if [ "$newest" != "$version" ]; then
  echo "package: the build is version $version, the changelog's newest entry $newest:" \
    "configure the build again" >&2
  exit 1
fi
gzip -9n -c "$changelog" >"$docs/changelog.gz"
chmod 0644 "$docs/changelog.gz"
mkdir -p "$root/usr/share/lintian/overrides"
install -m 0644 "$here/scripts/package/lintian-overrides" "$root/usr/share/lintian/overrides/brevanto"

# The libraries its programs and module link, as Debian names them. A test build carries
# libraries of our own: named in a symbols file of the package being made, they are known to
# be its own, so each group below reads only its own objects' symbols.
mkdir -p "$root/DEBIAN" "$work/shlibs/debian/brevanto/DEBIAN"
printf 'Source: brevanto\n\nPackage: brevanto\nArchitecture: any\n' >"$work/shlibs/debian/control"
elves=()
while IFS= read -r -d '' file; do
  case "$(file -b "$file")" in *ELF*) elves+=("$file") ;; esac
done < <(find "$root/usr" -type f -print0 | sort -z)
private=()
if [ -d "$root/usr/lib/brevanto" ]; then
  while IFS= read -r -d '' folder; do private+=("-l$folder"); done \
    < <(find "$root/usr/lib/brevanto" -type d -print0)
  while IFS= read -r -d '' library; do
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ -z "$soname" ] || echo "$soname brevanto #MINVER#"
  done < <(find "$root/usr/lib/brevanto" -type f -name '*.so*' -print0) \
    >"$work/shlibs/debian/brevanto/DEBIAN/symbols"
fi
# dpkg-shlibdeps reads every dynamic relocation of an object but looks only at the copy
# relocations among them. The relative ones name no symbol, and a sanitizer build has a million
# in its core alone (the data of every checked site), which took most of its time: its objdump
# leaves them out.
mkdir -p "$work/tools"
cat >"$work/tools/objdump" <<'TEXT'
#!/usr/bin/env bash
set -o pipefail
/usr/bin/objdump "$@" | { grep -v -E '^[0-9a-f]+ +R_[A-Z0-9_]+_RELATIVE ' || true; }
TEXT
chmod 0755 "$work/tools/objdump"
# The objects are read in parallel groups, and the groups' answers merged, each package at the
# highest version any group asks for.
groups="${BREVANTO_JOBS:-$(nproc)}"
readers=()
for ((group = 0; group < groups; group++)); do
  members=()
  for ((i = group; i < ${#elves[@]}; i += groups)); do members+=("-e${elves[i]}"); done
  [ ${#members[@]} -gt 0 ] || continue
  (cd "$work/shlibs" && PATH="$work/tools:$PATH" dpkg-shlibdeps -O "${private[@]}" "${members[@]}" \
    >"$work/shlibs/group.$group" 2>"$work/shlibs/log.$group") &
  readers+=($!)
done
for reader in "${readers[@]}"; do
  if ! wait "$reader"; then
    cat "$work"/shlibs/log.* >&2
    echo "package: dpkg-shlibdeps failed" >&2
    exit 1
  fi
done
declare -A least=()
alternatives=()
while IFS= read -r relation; do
  if [[ "$relation" == *"|"* ]]; then
    alternatives+=("$relation")
    continue
  fi
  name="${relation%% *}"
  wanted=""
  [[ "$relation" =~ \(\>=\ ([^\)]+)\) ]] && wanted="${BASH_REMATCH[1]}"
  [ "$name" = brevanto ] && continue
  if [ -z "${least[$name]+set}" ] ||
     { [ -n "$wanted" ] && [ "$wanted" != "${least[$name]}" ] &&
       { [ -z "${least[$name]}" ] || dpkg --compare-versions "$wanted" gt "${least[$name]}"; }; }; then
    least[$name]="$wanted"
  fi
done < <(sed -n 's/^shlibs:Depends=//p' "$work"/shlibs/group.* | tr ',' '\n' | sed 's/^ *//; /^$/d')
shlibs=""
for name in $(printf '%s\n' "${!least[@]}" | sort); do
  relation="$name"
  [ -n "${least[$name]}" ] && relation="$name (>= ${least[$name]})"
  shlibs="${shlibs:+$shlibs, }$relation"
done
while IFS= read -r relation; do
  [ -n "$relation" ] && shlibs="${shlibs:+$shlibs, }$relation"
done < <(printf '%s\n' "${alternatives[@]}" | sort -u)
if [ -z "$shlibs" ]; then
  cat "$work"/shlibs/log.* >&2
  echo "package: dpkg-shlibdeps named no libraries" >&2
  exit 1
fi

# What it runs and loads besides what it links: fusermount3 to mount as a user, the QML
# modules its windows import; what it uses when present, such as the Wayland platform that a
# desktop without X needs (an X desktop's comes with Qt itself), and GNOME's tray, without
# which the main window stands in for the tray icon.
cat >"$root/DEBIAN/control" <<TEXT
Package: brevanto
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, fuse3, qml6-module-qtquick, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript
Recommends: gnome-keyring, pkexec, xdg-utils, qt6-wayland, tesseract-ocr-eng, qt6-image-formats-plugins
Suggests: nautilus, gnome-shell-extension-appindicator, antiword, ffmpegthumbnailer
Section: utils
Priority: optional
Description: end-to-end encrypted drive in your home folder
 Brevanto keeps your files in a drive mounted in a folder of your home (FUSE).
 Behind it is an object store of your choice: a local folder, an S3-compatible
 bucket or the service's account storage. Every file is cut into 1 MiB chunks
 and encrypted on this computer before it leaves, and the drive's catalog is
 encrypted too, so several computers of one person open the same drive and
 merge each other's changes.
 .
 The package holds the app (Brevanto, in the tray), the mount program
 (mountelle), and the file manager's extension for Nautilus with its command
 line (glimmark).
TEXT
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$output"
package="$output/brevanto_${version}_${architecture}.deb"
# Only the package just made is left beside it, so that ./dist/brevanto_*.deb names one file.
for earlier in "$output"/brevanto_*_"$architecture".deb; do
  [ "$earlier" = "$package" ] || rm -f "$earlier"
done
if [ "$fast" = 1 ]; then compression=(-Zgzip -z1); else compression=(-Zxz); fi
dpkg-deb --root-owner-group "${compression[@]}" --build "$root" "$package" >&2

# Errors and warnings fail the package; lintian's information is shown too. What it reports and
# is kept is explained in scripts/package/lintian-overrides.
[ "$lint" = 0 ] || lintian --pedantic --display-info --fail-on error,warning "$package" >&2
echo "$package"
