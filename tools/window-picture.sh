#!/usr/bin/env bash
# Draws docs/window.png from the real window: Xvfb with openbox, a simulated module on a port the
# system picks, and xdotool clicking Connexion, Acquisition and Mise à 1 as an operator would.
# Needs xvfb, openbox, xdotool and imagemagick. Usage: tools/window-picture.sh BUILD_DIR OUTPUT.png
set -euo pipefail
build=$1 output=$2
export DISPLAY=:${WINDOW_PICTURE_DISPLAY:-93}
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1024x600x24 >/dev/null 2>&1 & pids+=($!)
until xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
"$build/tools/module-sim/quenlo-module-sim" --port 0 --quiet >"$scratch/sim" 2>&1 & pids+=($!)
until port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/sim") && [ -n "$port" ]; do
    sleep 0.1
done
"$build/ui/QuenloClientTcpLm335" >/dev/null 2>&1 & pids+=($!)
until window=$(xdotool search --name 'Tcp client' | head -1) && [ -n "$window" ]; do sleep 0.1; done
xdotool windowmove --sync "$window" 0 0
xdotool windowactivate --sync "$window"
sleep 0.5
# The host field has the focus with its text selected; the port field is the next in tab order.
xdotool type --delay 20 127.0.0.1
xdotool key Tab ctrl+a
xdotool type --delay 20 "$port"
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.7; }
click 316 82   # Connexion
click 495 154  # Acquisition
click 696 103  # Mise à 1
click 495 154  # Acquisition
read -r width height < <(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
import -window root -crop "$((width + 2))x$((height + 22))+0+0" "$output"
