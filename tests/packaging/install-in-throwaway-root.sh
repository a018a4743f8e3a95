#!/usr/bin/env bash
# Installs the packages of DEB_FOLDER in a throwaway root and runs installed-checks.sh there: a
# private mount namespace in which an overlay over / takes every write into a temporary folder,
# so the machine itself never sees the install. Exit 77 (skipped) where namespaces or overlay
# mounts are not available, saying why.
# Usage: install-in-throwaway-root.sh DEB_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --in-namespace ]; then
    work=$2 debs=$3
    root=$work/root
    mount -t overlay quenlo-throwaway-root \
        -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    # A /run of its own, without /run/systemd/system: the maintainer scripts act as on a machine
    # where systemd does not run, and reach no service of this machine's.
    mount -t tmpfs tmpfs "$root/run"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir "$root/tmp/debs"
    cp "$debs"/*.deb "$root/tmp/debs/"
    cp "$here/installed-checks.sh" "$root/tmp/"
    chroot "$root" /bin/bash /tmp/installed-checks.sh /tmp/debs
    # What purge left of the packages, if anything, in what the install wrote.
    leftovers=$(cd "$work/upper" && find . -path '*quenlo*' ! -path './tmp/*' ! -path './run/*')
    if [ -n "$leftovers" ]; then
        echo "FAIL: left after purge:"
        echo "$leftovers"
        exit 1
    fi
    echo "purge left nothing of the packages"
    exit 0
fi

debs=$1
ls "$debs"/*.deb >/dev/null
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing packages in a throwaway root needs root (mount namespace, chroot)"
    exit 77
fi
work=$(mktemp -d /tmp/quenlo-throwaway-root-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
if ! unshare --mount true 2>/dev/null; then
    echo "SKIPPED: no mount namespace here (unshare --mount refused)"
    exit 77
fi
if ! unshare --mount sh -c "mount -t overlay probe -o lowerdir=/,upperdir=$work/upper,workdir=$work/work $work/root" \
    2>/dev/null; then
    echo "SKIPPED: no overlay mount over / here"
    exit 77
fi
rm -rf "$work/upper" "$work/work" && mkdir "$work/upper" "$work/work"
unshare --mount --propagation private "$0" --in-namespace "$work" "$(cd "$debs" && pwd)"
