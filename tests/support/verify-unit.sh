#!/bin/sh
# Checks a daemon's unit with systemd-analyze verify, pointed at the built program, its shipped
# options file and its manual page (verify looks up the man: pages of Documentation=); skipped
# (77) where systemd-analyze is missing.
# Usage: verify-unit.sh PROGRAM UNIT OPTIONS_FILE MAN_PAGE
set -eu
command -v systemd-analyze >/dev/null 2>&1 || exit 77
program=$1 unit=$2 options=$3 page=$4
name=$(basename "$unit")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed -e "s|^ExecStart=[^ ]*|ExecStart=$program|" -e "s|^EnvironmentFile=.*|EnvironmentFile=$options|" \
    "$unit" >"$folder/$name"
mkdir -p "$folder/man/man1"
cp "$page" "$folder/man/man1/"
report=$(MANPATH=$folder/man systemd-analyze verify "$folder/$name" 2>&1) ||
    { echo "$report"; exit 1; }
# verify reports some problems without failing; any line about the unit is one.
if echo "$report" | grep -q "${name%.service}"; then
    echo "$report"
    exit 1
fi
grep -q '^Documentation=man:' "$unit" || { echo "the unit names no manual page"; exit 1; }
# Started when ready, and reloadable without being stopped.
grep -qx 'Type=notify' "$unit" || { echo "the unit is not Type=notify"; exit 1; }
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$unit" || { echo "the unit has no ExecReload"; exit 1; }
