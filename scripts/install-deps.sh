#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  libarchive-dev libdbusmenu-glib-dev libxml2-dev libsqlite3-dev fonts-noto-cjk
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick libglib2.0-bin python3 python3-xlib iproute2 util-linux
  dbus-daemon python3-gi gir1.2-glib-2.0 dunst trayer minisign desktop-file-utils openssl
  at-spi2-core gir1.2-atspi-2.0
  openbox sway
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
