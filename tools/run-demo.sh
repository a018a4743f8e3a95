#!/usr/bin/env bash
# `make run`: opens the window with the simulated module behind it on 127.0.0.1:2000, showing the
# module's exchanges in this terminal, and stops the module when the window closes.
set -euo pipefail

build_dir=${1:?usage: tools/run-demo.sh BUILD_DIR}
client="$build_dir/ui/QuenloClientTcpLm335"
simulator="$build_dir/tools/module-sim/quenlo-module-sim"
address=127.0.0.1
port=2000

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open; run it from a desktop session." >&2
    exit 1
fi
for program in "$client" "$simulator"; do
    if [ ! -x "$program" ]; then
        echo "run-demo: $program is missing; build first with 'make build'." >&2
        exit 1
    fi
done

log=$(mktemp "${TMPDIR:-/tmp}/quenlo-module-sim.XXXXXX")
"$simulator" --listen "$address" --port "$port" >"$log" 2>&1 &
simulator_pid=$!
tail_pid=
stop_simulator() {
    kill -TERM "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
    if [ -n "$tail_pid" ]; then
        kill -TERM "$tail_pid" 2>/dev/null || true
        wait "$tail_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap stop_simulator EXIT

# The module either reports that it listens or ends at once; give it 5 seconds at most.
for _ in $(seq 50); do
    grep -q '^listening on ' "$log" && break
    if ! kill -0 "$simulator_pid" 2>/dev/null; then
        if grep -q 'Address already in use' "$log"; then
            echo "run-demo: port $port on $address is busy (another simulated module still running?); free it and try again." >&2
        else
            echo "run-demo: the simulated module did not start: $(cat "$log")" >&2
        fi
        exit 1
    fi
    sleep 0.1
done
if ! grep -q '^listening on ' "$log"; then
    echo "run-demo: the simulated module did not start listening within 5 seconds." >&2
    exit 1
fi

tail -n +1 -f --pid="$simulator_pid" "$log" &
tail_pid=$!
echo "Simulated module on $address:$port. In the window, type $address in \"Hote\" and click \"Connexion\"."
status=0
"$client" || status=$?
exit "$status"
