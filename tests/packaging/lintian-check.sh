#!/usr/bin/env bash
# lintian on every package of DEB_FOLDER: no error, and every warning's tag named in the site guide
# (where each one left is justified in one line).
# Usage: lintian-check.sh DEB_FOLDER GUIDE
set -euo pipefail
debs=$1 readme=$2
output=$(lintian --no-cfg --display-level '>=warning' "$debs"/*.deb 2>&1) || true
echo "$output"
status=0
if echo "$output" | grep -q '^E: '; then
    echo "FAIL: lintian reports errors"
    status=1
fi
for tag in $(echo "$output" | sed -n 's/^W: [^:]*: \([a-z0-9.+-]*\).*/\1/p' | sort -u); do
    if ! grep -q "\`$tag\`" "$readme"; then
        echo "FAIL: lintian warns $tag, which the site guide does not justify"
        status=1
    fi
done
exit $status
