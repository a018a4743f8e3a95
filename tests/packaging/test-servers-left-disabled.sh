#!/usr/bin/env bash
# Run in a throwaway root (throwaway-root.sh): takes Mosquitto and Prometheus away, as on a machine
# that never ran the tests, then lets `tools/install-deps.sh test` bring them back through an
# apt-get that installs them from apt's cache (no network), and checks that neither was started,
# that no unit or SysV link of theirs is left enabled, and that the script's policy-rc.d is gone.
# Exit 77 (skipped) when apt's cache no longer holds their packages.
# Usage: throwaway-root.sh test-servers-left-disabled.sh SOURCE_FOLDER
set -euo pipefail
source_folder=$1
servers=(mosquitto prometheus)
cache=/var/cache/apt/archives
fail() {
    echo "FAIL: $*"
    exit 1
}

for server in "${servers[@]}"; do
    if ! ls "$cache/${server}"_*.deb >/dev/null 2>&1; then
        echo "SKIPPED: $server is not in apt's cache ($cache) to be installed again"
        exit 77
    fi
done
dpkg --purge --force-depends "${servers[@]}" >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg --purge"; }
# The install-deps.sh of a machine without a policy of its own.
rm -f /usr/sbin/policy-rc.d

mkdir /tmp/cached-apt
cat >/tmp/cached-apt/apt-get <<'FAKE'
#!/bin/bash
# apt-get update does nothing; apt-get install PACKAGE... installs them from apt's cache.
debs=()
while [ $# -gt 0 ]; do
    case $1 in
    update) exit 0 ;;
    -o) shift ;;
    -* | install) ;;
    *) debs+=(/var/cache/apt/archives/"$1"_*.deb) ;;
    esac
    shift
done
exec dpkg -i "${debs[@]}"
FAKE
chmod +x /tmp/cached-apt/apt-get
PATH=/tmp/cached-apt:$PATH "$source_folder/tools/install-deps.sh" test >/tmp/install.log 2>&1 ||
    { cat /tmp/install.log; fail "install-deps.sh test"; }
grep '^Disabling' /tmp/install.log || true

[ ! -e /usr/sbin/policy-rc.d ] || fail "install-deps.sh left its policy-rc.d"
for server in "${servers[@]}"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$server" | grep -q '^installed$' || fail "$server not installed"
    state=$(systemctl is-enabled "$server.service" 2>/dev/null || true)
    [ "$state" = disabled ] || fail "$server.service is $state"
    ! ls /etc/rc[2-5].d/S*"$server" >/dev/null 2>&1 || fail "$server's SysV start links are left"
done
started=$(find /run -name '*.pid' 2>/dev/null)
[ -z "$started" ] || fail "a server was started: $started"
echo "Mosquitto and Prometheus installed, neither started nor enabled"
