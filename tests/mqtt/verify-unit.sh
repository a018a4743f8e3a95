#!/bin/sh
# Checks the installed unit with systemd-analyze verify, pointed at the built program and at the
# shipped options file; skipped (77) where systemd-analyze is missing.
# Usage: verify-unit.sh PROGRAM UNIT OPTIONS_FILE
set -eu
command -v systemd-analyze >/dev/null 2>&1 || exit 77
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed -e "s|^ExecStart=[^ ]*|ExecStart=$1|" -e "s|^EnvironmentFile=.*|EnvironmentFile=$3|" "$2" \
    >"$folder/quenlo-mqtt.service"
report=$(systemd-analyze verify "$folder/quenlo-mqtt.service" 2>&1) || { echo "$report"; exit 1; }
if echo "$report" | grep -q quenlo-mqtt; then
    echo "$report"
    exit 1
fi
# Started when ready, and reloadable without being stopped.
grep -qx 'Type=notify' "$2" || { echo "the unit is not Type=notify"; exit 1; }
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$2" || { echo "the unit has no ExecReload"; exit 1; }
