#!/usr/bin/env bash
# Runs a test program against a private Secret Service: a session bus of its own
# (dbus-run-session) and a gnome-keyring-daemon whose login keyring lives in a throwaway home
# and is unlocked with a throwaway password, so no prompt can appear and no real keyring is
# touched. Without those tools the program runs as it is; its Secret Service tests then skip,
# or fail when BREVANTO_REQUIRE_SECRET_SERVICE is set.
set -euo pipefail

if [ -z "${BREVANTO_KEYRING_SESSION:-}" ]; then
  if command -v dbus-run-session >/dev/null 2>&1 &&
     command -v gnome-keyring-daemon >/dev/null 2>&1; then
    export BREVANTO_KEYRING_SESSION=1
    exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$0" "$@"
  fi
  echo "run-with-keyring: dbus-run-session or gnome-keyring-daemon missing" >&2
  exec "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"

# --unlock reads the password from standard input and creates the login keyring unlocked;
# the daemon then serves org.freedesktop.secrets on this bus until the bus goes away.
if ! printf '%s' "test-$$-$RANDOM" |
     gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
  echo "run-with-keyring: gnome-keyring-daemon did not start" >&2
fi
# --unlock may return before the daemon holds its name and its login collection; wait (at most
# 10 s) for both, or the first write fails.
for _ in $(seq 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
       grep -q true &&
     gdbus call --session --dest org.freedesktop.secrets \
       --object-path /org/freedesktop/secrets/aliases/default \
       --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
       2>/dev/null | grep -q false; then
    break
  fi
  sleep 0.1
done
"$@"
