#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with two null sinks, on a session bus,
# runtime directory and home of its own.
# Usage: with-audio.sh COMMAND [ARGS...]
set -euo pipefail
command -v pulseaudio >/dev/null || { echo "with-audio: pulseaudio is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v dbus-run-session >/dev/null || { echo "with-audio: dbus is not installed (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
  [ -n "${pa_pid:-}" ] && kill "$pa_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
cat >"$tmp/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$tmp/pulse.sock
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=monitor_speakers sink_properties=device.description=Monitor
PA
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=false -F "$tmp/default.pa" \
  --log-target=file:"$tmp/pulse.log" >/dev/null 2>&1 &
pa_pid=$!
export PULSE_SERVER="unix:$tmp/pulse.sock"
for _ in $(seq 1 100); do
  [ -S "$tmp/pulse.sock" ] && break
  sleep 0.05
done
[ -S "$tmp/pulse.sock" ] || { echo "with-audio: PulseAudio did not start"; cat "$tmp/pulse.log" 2>/dev/null; exit 1; }
set +e
# A session bus of the test's own as well.
dbus-run-session -- "$@"
exit $?
