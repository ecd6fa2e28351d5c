#!/usr/bin/env bash
# Installs what building, running and testing Quorvane needs on Debian 12,
# skipping packages that are already there. Run as root (or with sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libopencv-core-dev libopencv-imgcodecs-dev libopencv-imgproc-dev
  libpng-dev zlib1g-dev libsleef-dev libwebp-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  python3-numpy
  libgtest-dev libbenchmark-dev
  fonts-liberation
  xvfb xauth xdotool x11-utils
  dpkg-dev desktop-file-utils groff-base
  # the single-node cluster the cluster scripts' test starts, and GNU parallel
  slurm-wlm munge parallel
  # Leaflet, copied into the web sites quorvane-render --site writes; the
  # browser and its driver that the sites' tests run them in
  libjs-leaflet chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
