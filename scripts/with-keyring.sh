#!/usr/bin/env bash
# Runs a command in a private D-Bus session with an unlocked gnome-keyring (Secret Service).
# Usage: with-keyring.sh COMMAND [ARGS...]
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "with-keyring: dbus is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"; mkdir -p "$HOME"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/run"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  # The keyring is made with a throw-away password and unlocked for this session only.
  eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
' kovantri-keyring "$@"
