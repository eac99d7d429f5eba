#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
# Does nothing when every package is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-multimedia-dev libgl-dev fonts-liberation
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-tools-dev libqt6opengl6-dev
  # The status tests check the metrics with promtool and a real Prometheus server, and open the
  # page in a headless browser.
  prometheus chromium
  # RFC 2217 peers nobody here wrote, for the interop tests: pyserial's client and ser2net.
  python3-serial ser2net
  openssl ca-certificates   # the TLS tests make their certificates with the openssl program; the system CA store
  # DNS-SD: the Avahi client library, and for the tests the daemon, its browser and a system bus.
  libavahi-client-dev avahi-daemon avahi-utils dbus
  lintian                   # the package test checks the built .deb files with it
  dpkg-dev binutils         # cpack's dpkg-shlibdeps; nm for the exported-symbol lists
)
# The fuzz targets (scripts/fuzz.sh, run by scripts/run-tests.sh): clang and its libFuzzer.
if [ "${CORVANET_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libfuzzer-14-dev)
fi
# Optional extras: a virtual X server with a window manager and a pointer driver for looking
# at the demo's windows by eye, screenshots, Qt Designer, and socat
# and python3 for the attach benchmark (bench/attach_vs_socat.py).
if [ "${CORVANET_WITH_EXTRAS:-0}" = 1 ]; then
  packages+=(xvfb openbox xdotool x11-apps imagemagick designer-qt6 socat python3)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
