#!/bin/sh
# Makes the Debian packages of a build (its CPackConfig.cmake) afresh into DEB_FOLDER; CPack's
# own lines show only when it fails.
# Usage: build-packages.sh CPACK BUILD_FOLDER DEB_FOLDER
set -eu
cpack=$1 build=$2 debs=$3
rm -rf "$debs"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$debs" >"$debs.log" 2>&1; then
    cat "$debs.log"
    exit 1
fi
