#!/bin/sh
# Installs what building, running and testing Kestovar needs on Debian 12.
set -e
PACKAGES="cmake g++ make qt6-base-dev libgl-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libjpeg62-turbo-dev xvfb xauth x11-utils openbox imagemagick \
  fonts-dejavu-core fonts-liberation faketime libx11-dev libxcb1-dev libxtst-dev trayer \
  desktop-file-utils pkg-config libglib2.0-dev dbus-daemon python3 qt6-translations-l10n \
  clang libclang-rt-14-dev clang-format libxml2-dev libcurl4-openssl-dev \
  radicale xandikos apache2-utils python3-passlib openssl libsecret-1-dev gnome-keyring \
  vdirsyncer libidn2-dev libbelcard-dev python3-vobject khard"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
