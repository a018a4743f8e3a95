#!/usr/bin/env bash
# Every file a full install of the build puts under /usr and /etc is in one of the packages: an
# install() rule that names no package (COMPONENT) would be left out of them silently.
# Usage: every-file-packaged.sh BUILD_FOLDER DEB_FOLDER
set -euo pipefail
build=$1 debs=$2
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
DESTDIR=$staging cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$staging" && find . -type f | sed 's|^\./|/|' | sort)
packaged=$(for deb in "$debs"/*.deb; do dpkg-deb -c "$deb"; done |
    awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort -u)
missing=$(comm -23 <(echo "$installed") <(echo "$packaged"))
if [ -n "$missing" ]; then
    echo "FAIL: installed, but in no package:"
    echo "$missing"
    exit 1
fi
echo "$(echo "$installed" | wc -l) installed files, each in a package"
