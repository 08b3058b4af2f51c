#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Kovantri needs.
# Idempotent: packages already present are not asked for again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins qt6-wayland
  libqt6svg6 qcoro-qt6-dev qtkeychain-qt6-dev libgl-dev
  libssl-dev libudev-dev libpulse-dev libarchive-dev libicu-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-keysyms1-dev libxcb-randr0-dev libxcb-composite0-dev
  libxcb-xtest0-dev libxcb-image0-dev libxcb-xkb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils x11-apps x11-xserver-utils weston xwayland
  pulseaudio pulseaudio-utils dbus dbus-x11 gnome-keyring libsecret-tools
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber
  openssl iproute2 fonts-dejavu-core gmediarender gstreamer1.0-plugins-base tzdata desktop-file-utils
  tint2 xfce4-panel xfconf
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
