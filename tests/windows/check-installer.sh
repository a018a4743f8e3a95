#!/usr/bin/env bash
# check-installer.sh SETUP.exe VERSION: installs silently under wine, checks the programs in
# Program Files, the Start-menu entry, the uninstaller's entry and the installed quenlo-cli,
# then uninstalls silently and checks that nothing is left.
set -euo pipefail
trap 'echo "failed (exit $?): $BASH_COMMAND"' ERR
setup=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../tools/windows/wine-run.sh
"$wine_run" cmd /c exit 0 # makes the prefix when it is missing
drive=${WINEPREFIX:-$here/../../build-windows/wine}/drive_c
folder="$drive/Program Files/QuenloClientTcpLm335"
entry="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/QuenloClientTcpLm335/QuenloClientTcpLm335.lnk"
fail() { echo "$*"; exit 1; }

"$wine_run" "$setup" /S
for program in QuenloClientTcpLm335.exe quenlo-cli.exe Uninstall.exe; do
    [ -f "$folder/$program" ] || fail "not installed: $folder/$program"
done
[ -f "$entry" ] || fail "no Start-menu entry: $entry"
"$wine_run" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuenloClientTcpLm335' \
    /v DisplayVersion | grep -q "$version" || fail "no uninstaller entry for $version"
shown=$("$wine_run" "C:\\Program Files\\QuenloClientTcpLm335\\quenlo-cli.exe" --version)
[ "$shown" = "quenlo-cli $version" ] || fail "the installed quenlo-cli says: $shown"

# The uninstaller runs from a copy of itself that it starts and leaves: wait for its work.
"$wine_run" "C:\\Program Files\\QuenloClientTcpLm335\\Uninstall.exe" /S
for _ in $(seq 150); do
    [ ! -e "$folder" ] && [ ! -e "$entry" ] && break
    sleep 0.1
done
[ ! -e "$folder" ] || fail "left after uninstalling: $(ls "$folder")"
[ ! -e "$entry" ] || fail "Start-menu entry left after uninstalling"
if "$wine_run" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuenloClientTcpLm335' \
    >/dev/null 2>&1; then
    fail "uninstaller entry left"
fi
echo "installed, checked and uninstalled"
