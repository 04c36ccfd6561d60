#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 as a person does, and checks what a person
# meets first: apt resolves every dependency from bookworm, with what the package recommends;
# brevanto --version names the package's version; man finds the manual page; the AppStream
# metainfo validates; and a start without a display says why in one line and ends with 1.
# Lintian finds nothing in the package that scripts/package/lintian-overrides does not explain.
#
#   scripts/check-package.sh [PACKAGE]     without PACKAGE, scripts/package.sh makes one first
#
# PACKAGE is one that scripts/package.sh made from its release build: a test build's programs
# are built without Debian's hardening flags, which lintian tells of.
#
# Runs as root (debootstrap and chroot need it) and reads deb.debian.org, or the mirror in
# BREVANTO_DEBIAN_MIRROR. The system is made in a temporary folder, in a mount namespace of
# its own so that nothing mounted in it outlives the script, and removed at the end. Ends with
# 0 when every check held, 1 with the check that did not.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The checks inside the new system, run in the mount namespace the outer part made.
if [ "${1:-}" = --in-namespace ]; then
  work=$2 package=$3 mirror=$4
  root="$work/root"
  # The namespace began as a copy of every mount: another program's FUSE drive kept here would
  # keep that program running after it was unmounted outside, until this check ended.
  tmp=$(realpath "${TMPDIR:-/tmp}")
  while read -r _ _ _ _ point _ rest; do
    point=$(printf '%b' "${point//\\/\\0}")
    rest=" $rest"
    type=${rest#* - }
    type=${type%% *}
    case "$type:$point" in
      fuse*:* | *:"$tmp"/*) echo "$point" ;;
    esac
  done </proc/self/mountinfo | tac | while IFS= read -r point; do
    umount -l "$point" 2>/dev/null || true
  done
  fail() {
    echo "check-package: $*" >&2
    exit 1
  }

  echo "making a fresh Debian 12 (debootstrap, minbase) from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
  mount -t proc proc "$root/proc"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$package" "$root/tmp/"
  deb="/tmp/$(basename "$package")"
  # As a person's shell there: a root login's environment, no display, no session bus.
  inside() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive "$@"
  }

  inside apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update failed"; }
  # man and appstreamcli are what the checks below use; the package brings everything else.
  inside apt-get install -y -q "$deb" man-db appstream >>"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log" >&2; fail "apt install of the package failed"; }
  echo "ok: apt install $deb resolves every dependency from bookworm"
  inside dpkg-query -W -f='${Status}\n' qt6-wayland | grep -qx "install ok installed" ||
    fail "qt6-wayland, which the package recommends, was not installed with it"

  version=$(dpkg-deb -f "$package" Version)
  said=$(inside brevanto --version) || fail "brevanto --version failed"
  [ "$said" = "Brevanto $version" ] || fail "brevanto --version said \"$said\", not \"Brevanto $version\""
  echo "ok: brevanto --version: $said"
  for program in mountelle glimmark; do
    said=$(inside "$program" --version) || fail "$program --version failed"
    [ "$said" = "$program $version" ] || fail "$program --version said \"$said\""
  done
  echo "ok: mountelle and glimmark name the same version"

  page=$(inside man -w brevanto) || fail "man -w brevanto found no page"
  echo "ok: man -w brevanto: $page"
  inside man -w Brevanto mountelle glimmark >/dev/null || fail "a program has no manual page"

  metainfo=/usr/share/metainfo/com.orvane.drive.metainfo.xml
  inside appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1 ||
    { cat "$work/validate.log" >&2; fail "appstreamcli validate refused $metainfo"; }
  echo "ok: appstreamcli validate $metainfo"

  set +e
  inside brevanto >"$work/start.out" 2>"$work/start.err"
  status=$?
  set -e
  reason=$(cat "$work/start.err")
  [ "$status" = 1 ] || fail "a start without a display ended with $status, not 1: $reason"
  [ "$(wc -l <"$work/start.err")" = 1 ] || fail "a start without a display said more than one line: $reason"
  case "$reason" in
    "Brevanto: cannot open a window: no display is named"*) ;;
    *) fail "a start without a display said: $reason" ;;
  esac
  [ ! -s "$work/start.out" ] || fail "a start without a display printed on standard output"
  echo "ok: a start without a display ends with 1: $reason"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: run it as root: debootstrap and chroot need it" >&2
  exit 1
fi
command -v debootstrap >/dev/null 2>&1 || bash "$here/scripts/install-deps.sh" >&2
if [ $# -gt 0 ]; then
  package=$(realpath "$1")
else
  package=$("$here/scripts/package.sh" | tail -1)
fi
if [ ! -f "$package" ]; then
  echo "check-package: no package at $package" >&2
  exit 1
fi
mirror="${BREVANTO_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

# Lintian on this machine: every hint it has for the package, information and pedantic ones
# too, is either mended or explained in the overrides.
if ! lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$package" >&2; then
  echo "check-package: lintian reports what the overrides do not explain" >&2
  exit 1
fi
echo "ok: lintian --pedantic finds nothing unexplained"

work=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-check.XXXXXX")
# Nothing is mounted below it once the namespace is gone; --one-file-system all the same.
trap 'rm -rf --one-file-system "$work"' EXIT

unshare --mount --propagation private -- "$here/scripts/check-package.sh" --in-namespace \
  "$work" "$package" "$mirror" </dev/null
echo "the package installs and starts as a Debian program in a fresh Debian 12"
