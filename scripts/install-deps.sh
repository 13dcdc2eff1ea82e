#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: when all packages are present it prints nothing and exits 0.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libtinyxml2-dev zlib1g-dev libssl-dev liboscpack-dev libzip-dev libre2-dev
  libudev-dev libsystemd-dev libusb-1.0-0-dev libwxgtk3.2-dev libx11-dev libxext-dev libxrandr-dev libxfixes-dev libxi-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev liblo-dev
  xvfb xauth dbus-daemon
  desktop-file-utils man-db groff-base
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
