#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git curl
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
  qml6-module-qttest qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qt6-serialport-dev qt6-connectivity-dev qt6-websockets-dev qt6-5compat-dev
  qt6-httpserver-dev libqt6opengl6-dev
  libmosquitto-dev mosquitto
  libzxing-dev zlib1g-dev
  sqlite3 libsqlite3-dev socat xvfb xauth
  libqt6svg6 qt6-svg-dev libgl1-mesa-dri qt6-l10n-tools qt6-tools-dev
  mosquitto-clients zip unzip openssl p7zip-full
  cups poppler-utils zbar-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
