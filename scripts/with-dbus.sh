#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus of its own, never the user's.
# Usage: with-dbus.sh COMMAND [ARGS...]
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "with-dbus: dbus is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
# No window reaches a display either.
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- "$@"
