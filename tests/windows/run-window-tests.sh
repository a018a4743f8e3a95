#!/usr/bin/env bash
# run-window-tests.sh SIMULATOR TESTS.exe WINDOW.exe [gtest options]: the window's tests under
# wine, on an X server of their own (Xvfb, on a display number it picks itself) and against a
# simulated module on a loopback port the system picks; both are stopped at the end.
set -euo pipefail
simulator=$1 tests=$2 window=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
    [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
x_pid=$!
"$simulator" --port 0 --quiet >"$work/sim" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && grep -q '^ready' "$work/sim" && break
    sleep 0.1
done
export DISPLAY=:$(head -n1 "$work/display")
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim")
[ -n "$port" ] || { echo "the simulator did not start"; cat "$work/sim"; exit 1; }
export QUENLO_MODULE_PORT=$port
# Wine's desktop takes its display from the first program of a wine session: a session that other
# tests started without one is ended first (CTest runs this test alone).
WINEPREFIX=${WINEPREFIX:-$here/../../build-windows/wine} wineserver -k 2>/dev/null || true
WINEPREFIX=${WINEPREFIX:-$here/../../build-windows/wine} wineserver -w 2>/dev/null || true
# The program's path as wine names it: the root of the Linux file system is drive Z:.
export QUENLO_WINDOW_EXE="Z:$(realpath "$window" | tr / '\\')"
"$here/../../tools/windows/wine-run.sh" "$tests" "$@"
