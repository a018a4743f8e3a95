#!/usr/bin/env bash
# Runs SCRIPT as root in a throwaway root: private mount, process and network namespaces, in
# which an overlay over / takes every write into a temporary folder, chrooted into. The machine
# itself never sees what the script installs or removes, and a daemon a package starts there ends
# with it and reaches no network but its own loopback. /run is empty there; $THROWAWAY_WRITES
# names, read only, what the script has written so far. Exit 77 (skipped) where namespaces or
# overlay mounts are not available, saying why.
# Usage: throwaway-root.sh SCRIPT [ARGUMENT...]
set -euo pipefail

if [ "${1:-}" = --in-namespace ]; then
    work=$2
    shift 2
    root=$work/root
    mount -t overlay quenlo-throwaway-root \
        -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"
    ip link set lo up
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    # A /run of its own, without /run/systemd/system: maintainer scripts act as on a machine where
    # systemd does not run, and reach no service of this machine's.
    mount -t tmpfs tmpfs "$root/run"
    mkdir "$root/run/throwaway-writes"
    mount --bind -o ro "$work/upper" "$root/run/throwaway-writes"
    THROWAWAY_WRITES=/run/throwaway-writes exec chroot "$root" /bin/bash "$@"
fi

script=$(realpath "$1")
shift
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: a throwaway root needs root (namespaces, chroot)"
    exit 77
fi
work=$(mktemp -d /tmp/quenlo-throwaway-root-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
namespaces=(--mount --pid --fork --net)
if ! unshare "${namespaces[@]}" true 2>/dev/null; then
    echo "SKIPPED: no private namespaces here (unshare ${namespaces[*]} refused)"
    exit 77
fi
if ! unshare --mount sh -c "mount -t overlay probe -o lowerdir=/,upperdir=$work/upper,workdir=$work/work $work/root" \
    2>/dev/null; then
    echo "SKIPPED: no overlay mount over / here"
    exit 77
fi
rm -rf "$work/upper" "$work/work" && mkdir "$work/upper" "$work/work"
unshare "${namespaces[@]}" --propagation private "$0" --in-namespace "$work" "$script" "$@"
