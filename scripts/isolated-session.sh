# Sourced by the scripts/with-*.sh wrappers, right after they make their temporary folder:
#   . "$(dirname "$0")/isolated-session.sh"; isolate_session "$tmp"
# The command under test gets nothing of the caller's desktop session: not its bus (nor
# the bus socket in its runtime directory), display, sound server, keyring or settings. A
# test run from a terminal on a desktop would otherwise reach the user's own tray, panel
# and settings. Each wrapper then starts what its tests need (a bus, a display, a sound
# server) of its own.
isolate_session() {
  local tmp=$1
  unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE \
        DISPLAY WAYLAND_DISPLAY XAUTHORITY \
        PULSE_SERVER PULSE_RUNTIME_PATH PULSE_COOKIE PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR \
        GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SESSION_MANAGER \
        XDG_SESSION_ID XDG_SESSION_TYPE XDG_SESSION_CLASS XDG_SESSION_DESKTOP XDG_SEAT XDG_VTNR \
        XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID
  export HOME="$tmp/home"
  export XDG_RUNTIME_DIR="$tmp/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

# Starts a private Xvfb with a screen of the given size (WxHxD) and the further arguments
# given (extensions); sets xvfb_pid and xvfb_display (":N"), or says why not and returns 1.
# -noreset: a server that resets when its last client leaves refuses connections for a
# moment, and a first connection (a window manager's, a compositor's) can fall into it.
start_xvfb() {
  local tmp=$1 screen=$2
  shift 2
  exec 3>"$tmp/displayfd"
  Xvfb -displayfd 3 -noreset -screen 0 "$screen" -nolisten tcp "$@" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$tmp/displayfd" ] && break
    sleep 0.05
  done
  xvfb_display=":$(head -n1 "$tmp/displayfd" | tr -d '[:space:]')"
  [ "$xvfb_display" != ":" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; return 1; }
}
