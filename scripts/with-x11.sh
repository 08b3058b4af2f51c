#!/usr/bin/env bash
# Runs a command against a private Xvfb server with the openbox window manager.
# Usage: with-x11.sh COMMAND [ARGS...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-x11: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR +extension Composite >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$tmp/displayfd" ] && break
  sleep 0.05
done
num=$(head -n1 "$tmp/displayfd" | tr -d '[:space:]')
[ -n "$num" ] || { echo "with-x11: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
if command -v openbox >/dev/null && [ "${KOVANTRI_NO_WM:-0}" != 1 ]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  # Give the window manager time to take the screen before the test maps windows (longer on
  # a loaded machine; the loop ends as soon as it is there).
  wm_up=0
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_up=1; break; }
    sleep 0.05
  done
  [ "$wm_up" = 1 ] || { echo "with-x11: openbox did not take the screen" >&2; cat "$tmp/openbox.log" >&2; }
fi
set +e
"$@"
rc=$?
exit $rc
