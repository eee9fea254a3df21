#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Sketchmind needs.
# Idempotent: only missing packages are installed. Works as root, uses sudo otherwise.
# Extra package names given as arguments are installed too (scripts/install-fuzz-deps.sh).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6.4
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qtqml
  # the file dialogs drawn by Qt Quick where the desktop offers none of its own
  qml6-module-qt-labs-folderlistmodel
  libqt6svg6 libgl-dev
  # other libraries
  nlohmann-json3-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev qtkeychain-qt6-dev libbenchmark-dev
  # keychain at run and test time: a Secret Service in a private D-Bus session
  dbus dbus-x11 gnome-keyring libsecret-1-0
  # running the application headless or under a virtual display
  xvfb xauth fonts-dejavu-core
  # the desktop's own files: validators of the desktop entry and the software-centre
  # description, and groff to check the man pages
  appstream desktop-file-utils groff-base
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
