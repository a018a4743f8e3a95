#!/usr/bin/env bash
# Run in a throwaway root (throwaway-root.sh): takes away every package that only the tests need,
# then checks that `tools/install-deps.sh build` has nothing left to install and that the
# programs' build (BUILD_TESTING=OFF, as make install and make package configure it) configures
# without them.
# Usage: throwaway-root.sh release-without-test-packages.sh SOURCE_FOLDER
set -euo pipefail
source_folder=$1
fail() {
    echo "FAIL: $*"
    exit 1
}

deps=$source_folder/tools/install-deps.sh
mapfile -t test_only < <(comm -13 <("$deps" build --list | sort) <("$deps" test --list | sort))
mapfile -t present < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${test_only[@]}" 2>/dev/null |
    awk '$1 == "installed" { print $2 }')
[ ${#present[@]} -gt 0 ] || fail "none of the test packages is installed to take away"
dpkg --purge --force-depends "${present[@]}" >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg --purge"; }
for p in libgtest-dev libbenchmark-dev prometheus mosquitto; do
    ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -q '^installed$' ||
        fail "$p is still installed"
done
echo "taken away: ${present[*]}"

# Any install would go through apt-get: one that fails says what was missing.
mkdir /tmp/no-apt
printf '#!/bin/sh\necho "apt-get $*" >&2\nexit 1\n' >/tmp/no-apt/apt-get
chmod +x /tmp/no-apt/apt-get
PATH=/tmp/no-apt:$PATH "$deps" build || fail "install-deps.sh build wanted to install packages"
cmake -S "$source_folder" -B /tmp/release -DBUILD_TESTING=OFF >/tmp/configure.log 2>&1 ||
    { cat /tmp/configure.log; fail "the programs' build does not configure without the test packages"; }
echo "the programs' build configures without the test packages"
