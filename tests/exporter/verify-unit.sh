#!/bin/sh
# systemd-analyze verify on the unit as installed, its ExecStart pointed at the built program.
# Usage: verify-unit.sh SYSTEMD_ANALYZE UNIT PROGRAM
set -eu
analyze=$1 unit=$2 program=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" >"$folder/quenlo-exporter.service"
output=$("$analyze" verify "$folder/quenlo-exporter.service" 2>&1) || { echo "$output"; exit 1; }
# verify reports some problems without failing; any line about the unit is one.
if echo "$output" | grep -q 'quenlo-exporter'; then echo "$output"; exit 1; fi
# Started when ready, and reloadable without being stopped.
grep -qx 'Type=notify' "$unit" || { echo "the unit is not Type=notify"; exit 1; }
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$unit" || { echo "the unit has no ExecReload"; exit 1; }
