#!/usr/bin/env bash
# Runs a command against a private PipeWire: the daemon (with its PulseAudio protocol, so
# libpulse clients and pactl talk to it) and WirePlumber, in a temporary runtime, home and
# configuration of their own. The real session is never touched.
# The command gets KOVANTRI_TEST_RESTART_AUDIO_SERVER: a program that restarts the daemon and
# WirePlumber as a user's service manager would (it re-reads the configuration drop-ins), and
# KOVANTRI_TEST_STOP_AUDIO_SERVER / KOVANTRI_TEST_START_AUDIO_SERVER: stop both (printing the
# daemon's exit status) and start them again.
# Usage: with-pipewire.sh COMMAND [ARGS...]
set -euo pipefail
for tool in pipewire wireplumber dbus-daemon pw-dump; do
  command -v "$tool" >/dev/null || { echo "with-pipewire: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
export KOVANTRI_PW_TMP="$tmp"
cleanup() {
  "$tmp/stop" 2>/dev/null || true
  [ -s "$tmp/bus.pid" ] && kill "$(cat "$tmp/bus.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# Nothing of the caller's session (display, keyring, session variables) reaches the test.
. "$(dirname "$0")/isolated-session.sh"
isolate_session "$tmp"
export XDG_RUNTIME_DIR="$tmp/run"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export HOME="$tmp/home"; mkdir -p "$HOME"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
export PULSE_SERVER="unix:$tmp/pulse.sock"
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_CONFIG_HOME/wireplumber/main.lua.d" \
         "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"

# The daemon: the graph, a timer as its clock, the PulseAudio protocol on our own socket.
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf" <<CONF
context.properties = {
  core.daemon = true
  core.name = pipewire-0
  default.clock.rate = 48000
  default.clock.quantum = 1024
  default.clock.min-quantum = 256
  support.dbus = false
  log.level = 2
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  # As the daemon's own configuration has it: its graph thread runs in real time.
  { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-access }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-session-manager }
  { name = libpipewire-module-protocol-pulse
    args = { server.address = [ "unix:$tmp/pulse.sock" ] pulse.min.quantum = 256/48000 } }
]
context.objects = [
  { factory = spa-node-factory
    args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
             priority.driver = 20000 } }
  { factory = spa-node-factory
    args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000
             node.group = pipewire.freewheel node.freewheel = true } }
]
CONF
# The session manager without any hardware monitors.
cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-kovantri-test.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
cat >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-kovantri-test.lua" <<'LUA'
bluez_monitor.enabled = false
LUA

cat >"$tmp/start" <<SH
#!/usr/bin/env bash
rm -f "$tmp/pipewire.status"
# The daemon's exit status is kept for whoever asks how it ended (a crash at stop is a fault).
( pipewire >>"$tmp/pipewire.log" 2>&1 & echo \$! >"$tmp/pipewire.pid"; wait \$!; echo \$? >"$tmp/pipewire.status" ) \
  </dev/null >/dev/null 2>&1 &
for _ in \$(seq 1 100); do [ -s "$tmp/pipewire.pid" ] && break; sleep 0.01; done
for _ in \$(seq 1 200); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ -S "$tmp/pulse.sock" ] && break; sleep 0.02; done
DBUS_SESSION_BUS_ADDRESS="\$(cat "$tmp/bus")" wireplumber >>"$tmp/wireplumber.log" 2>&1 &
echo \$! >"$tmp/wireplumber.pid"
[ -S "$tmp/pulse.sock" ] || { echo "with-pipewire: PipeWire did not start" >&2; cat "$tmp/pipewire.log" >&2; exit 1; }
# Ready once the session manager has connected.
for _ in \$(seq 1 250); do timeout 2 pw-dump 2>/dev/null | grep -q '"WirePlumber \\[export\\]"' && break; sleep 0.02; done
SH
cat >"$tmp/stop" <<SH
#!/usr/bin/env bash
for name in wireplumber pipewire; do
  [ -f "$tmp/\$name.pid" ] || continue
  pid=\$(cat "$tmp/\$name.pid"); rm -f "$tmp/\$name.pid"
  kill "\$pid" 2>/dev/null || true
  # Gone, or a zombie waiting for whoever reaps orphans here.
  for _ in \$(seq 1 150); do
    state=\$(ps -o stat= -p "\$pid" 2>/dev/null) || break
    case "\$state" in Z*) break ;; esac
    sleep 0.02
  done
  kill -9 "\$pid" 2>/dev/null || true
done
rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock" "$tmp/pulse.sock"
SH
# Stops both and says how the daemon ended: its exit status (0 after a clean stop) on stdout.
cat >"$tmp/stop-status" <<SH
#!/usr/bin/env bash
"$tmp/stop"
for _ in \$(seq 1 250); do [ -s "$tmp/pipewire.status" ] && break; sleep 0.02; done
cat "$tmp/pipewire.status" 2>/dev/null || echo unknown
SH
cat >"$tmp/restart" <<SH
#!/usr/bin/env bash
"$tmp/stop" && exec "$tmp/start"
SH
chmod +x "$tmp/start" "$tmp/stop" "$tmp/restart" "$tmp/stop-status"
export KOVANTRI_TEST_RESTART_AUDIO_SERVER="$tmp/restart"
export KOVANTRI_TEST_START_AUDIO_SERVER="$tmp/start" KOVANTRI_TEST_STOP_AUDIO_SERVER="$tmp/stop-status"
# WirePlumber wants a session bus: a private one, for the whole run.
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$tmp/bus" 4>"$tmp/bus.pid" 2>/dev/null
"$tmp/start"
set +e
"$@"
exit $?
