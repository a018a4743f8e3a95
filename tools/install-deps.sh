#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# so that a warm run costs one dpkg query.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
          libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev fonts-dejavu-core fonts-liberation
          xvfb xauth xdotool socat libmicrohttpd-dev pkgconf prometheus prometheus-blackbox-exporter
          libmosquitto-dev mosquitto mosquitto-clients openssl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
