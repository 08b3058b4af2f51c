#!/usr/bin/env bash
# Runs a command in a private D-Bus session with an unlocked gnome-keyring (Secret Service).
# Usage: with-keyring.sh COMMAND [ARGS...]
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "with-keyring: dbus is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The keyring lives in this home, on this session's bus.
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
exec dbus-run-session -- bash -c '
  # The keyring is made with a throw-away password and unlocked for this session only.
  eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
' kovantri-keyring "$@"
