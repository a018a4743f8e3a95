#!/usr/bin/env bash
# Installs the Debian packages that are missing, so that a warm run costs one dpkg query:
#   install-deps.sh build   what the programs' build needs (make install, make package)
#   install-deps.sh test    that, and what the tests, benchmarks and fuzz targets need
# With --list after the word, it prints those packages, one a line, and installs nothing.
# The servers the tests bring (Prometheus, its blackbox exporter, Alertmanager, Mosquitto) are
# left neither running nor enabled: the tests start their own on free loopback ports.
set -euo pipefail

build_packages=(cmake make g++ pkgconf qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
                libcli11-dev nlohmann-json3-dev libmicrohttpd-dev libgnutls28-dev libcrypt-dev
                libyaml-cpp-dev libmosquitto-dev libssl-dev libc-ares-dev
                # the manual pages, made from each program's --help
                help2man
                # make package: dpkg-shlibdeps computes the dependencies, file finds the programs
                dpkg-dev file)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               fonts-dejavu-core fonts-liberation xvfb xauth xdotool socat curl openssl
               prometheus prometheus-blackbox-exporter prometheus-alertmanager mosquitto
               mosquitto-clients lintian logrotate
               # the Modbus gateway's clients in the tests and the benchmark's floor server
               # (python3-pymodbus needs python3-serial-asyncio, which it only recommends)
               libmodbus-dev mbpoll python3-pymodbus python3-serial-asyncio
               # the page's Home Assistant YAML (read with python3-yaml) and Node-RED function
               python3-yaml nodejs
               # make windows: the cross toolchain (its posix thread model), Python for the
               # icon, wine to run the tests, its fonts, the installer and the zip
               g++-mingw-w64-x86-64-posix googletest python3 wine wine64 fonts-wine nsis zip)

case "${1:-}" in
    build) packages=("${build_packages[@]}") ;;
    test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 build|test [--list]" >&2; exit 2 ;;
esac
if [ "${2:-}" = --list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"

as_root() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}
installed_packages() {
    dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort
}

# Debian starts a server on install: policy-rc.d forbids it for the time of this install (an
# administrator's own policy file is left as it is).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    as_root sh -c "printf '#!/bin/sh\nexit 101\n' >$policy && chmod 755 $policy"
    trap 'as_root rm -f "$policy"' EXIT
fi

before=$(installed_packages)
# No questions (through sudo too); another install under way is waited for, up to ten minutes.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
as_root "${apt[@]}" update -qq
as_root "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"

# Every unit this install brought that Debian enabled is disabled (with its SysV links), and
# stopped where systemd runs; without systemd, systemctl edits the links all the same.
mapfile -t added < <(comm -13 <(echo "$before") <(installed_packages))
[ ${#added[@]} -eq 0 ] && exit 0
command -v systemctl >/dev/null || exit 0
mapfile -t units < <(dpkg-query -L "${added[@]}" 2>/dev/null |
    grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer)$' | xargs -r -n1 basename | sort -u)
for unit in "${units[@]}"; do
    if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then
        echo "Disabling $unit: the tests start their own"
        as_root systemctl disable --quiet "$unit"
    fi
    if [ -d /run/systemd/system ] && systemctl is-active --quiet "$unit"; then
        as_root systemctl stop "$unit"
    fi
done
