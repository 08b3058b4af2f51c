#!/usr/bin/env bash
# Runs a command in a nested Wayland session as people now use one: weston with XWayland,
# on its x11 backend inside a private Xvfb, with KOVANTRI_WESTON_OUTPUTS outputs (2).
# The command gets DISPLAY (XWayland's), WAYLAND_DISPLAY and XDG_RUNTIME_DIR of that session.
# Usage: with-weston.sh COMMAND [ARGS...]
set -euo pipefail
for tool in Xvfb weston Xwayland; do
  command -v "$tool" >/dev/null || { echo "with-weston: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
chmod 700 "$tmp"
cleanup() {
  [ -n "${weston_pid:-}" ] && kill "$weston_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
start_xvfb "$tmp" 2600x900x24 +extension RANDR || exit 1

export XDG_RUNTIME_DIR="$tmp"
socket="kovantri-wayland-$$"
# Pixman: no GL drivers needed. No weston.ini of the user's.
DISPLAY="$xvfb_display" weston --backend=x11-backend.so --use-pixman --no-config --socket="$socket" \
  --output-count="${KOVANTRI_WESTON_OUTPUTS:-2}" --width=1280 --height=800 --xwayland >"$tmp/weston.log" 2>&1 &
weston_pid=$!
xdisplay=""
for _ in $(seq 1 200); do
  xdisplay=$(grep -o 'xserver listening on display :[0-9]*' "$tmp/weston.log" 2>/dev/null | grep -o ':[0-9]*' | head -n1 || true)
  [ -n "$xdisplay" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$xdisplay" ] || { echo "with-weston: weston did not start XWayland" >&2; cat "$tmp/weston.log" >&2; exit 1; }
export WAYLAND_DISPLAY="$socket"
export DISPLAY="$xdisplay"
export QT_QPA_PLATFORM=xcb
# XWayland starts on the first X client; wait until it shows weston's outputs.
outputs="${KOVANTRI_WESTON_OUTPUTS:-2}"
for _ in $(seq 1 200); do
  [ "$(xrandr --query 2>/dev/null | grep -c ' connected')" -ge "$outputs" ] && break
  sleep 0.05
done
set +e
dbus-run-session -- "$@"
rc=$?
exit $rc
