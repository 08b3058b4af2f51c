#!/usr/bin/env bash
# Runs a command against a private Xvfb server with the openbox window manager, on a session
# bus, runtime directory and home of its own.
# Usage: with-x11.sh COMMAND [ARGS...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-x11: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v dbus-run-session >/dev/null || { echo "with-x11: dbus is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
start_xvfb "$tmp" 1920x1080x24 +extension RANDR +extension Composite || exit 1
export DISPLAY="$xvfb_display"
export QT_QPA_PLATFORM=xcb
if command -v openbox >/dev/null && [ "${KOVANTRI_NO_WM:-0}" != 1 ]; then
  # Give the window manager time to take the screen before the test maps windows (longer on
  # a loaded machine; the loop ends as soon as it is there). A window manager that gives up
  # at once (it could not connect) is started again, at most three times.
  wm_up=0
  for attempt in 1 2 3; do
    openbox --sm-disable >>"$tmp/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_up=1; break; }
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.05
    done
    [ "$wm_up" = 1 ] && break
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    echo "with-x11: openbox attempt $attempt did not take the screen" >&2
    sleep 0.2
  done
  [ "$wm_up" = 1 ] || { echo "with-x11: openbox did not take the screen" >&2; cat "$tmp/openbox.log" >&2; }
  # openbox announces itself before it has finished starting, and a window mapped in between
  # can be dropped: a probe window is mapped (afresh each try) until openbox manages one.
  if [ "$wm_up" = 1 ] && command -v xmessage >/dev/null; then
    managed=0
    for _ in $(seq 1 20); do
      xmessage -geometry 200x50+0+0 kovantri-probe >/dev/null 2>&1 &
      probe_pid=$!
      for _ in $(seq 1 20); do
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '0x' && { managed=1; break; }
        sleep 0.05
      done
      kill "$probe_pid" 2>/dev/null || true
      wait "$probe_pid" 2>/dev/null || true
      [ "$managed" = 1 ] && break
    done
    # The test starts on an empty desktop.
    for _ in $(seq 1 100); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '0x' || break
      sleep 0.05
    done
    [ "$managed" = 1 ] || echo "with-x11: openbox never managed a window" >&2
  fi
fi
set +e
# A session bus of the test's own: without it the program under test would look for the
# caller's tray and settings services.
dbus-run-session -- "$@"
rc=$?
exit $rc
