#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# so that a warm run costs one dpkg query.
set -euo pipefail
# Build and run dependencies of the programs: what `make install` and the packages need.
build_packages=(cmake make g++ pkgconf qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
                libcli11-dev libmicrohttpd-dev libgnutls28-dev libcrypt-dev libyaml-cpp-dev
                libmosquitto-dev)
# Test-only: test frameworks, the real servers the tests start, and the tools they drive.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev clang libclang-rt-14-dev
               fonts-dejavu-core fonts-liberation xvfb xauth xdotool socat curl prometheus
               prometheus-blackbox-exporter mosquitto mosquitto-clients openssl)
packages=("${build_packages[@]}" "${test_packages[@]}")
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
