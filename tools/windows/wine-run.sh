#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix (CTest's emulator for the Windows
# build): WINEPREFIX defaults to build-windows/wine beside this checkout, made on first use.
# Debian's wine does not find fonts-wine's fonts by itself, so they are copied into the prefix
# ("MS Sans Serif" would otherwise be drawn as Liberation Sans), and with no window manager
# wine's X11 driver draws the frames itself (Managed=N). The wine server is started apart, its
# standard streams on /dev/null: started by the program's wine it would hold the caller's pipes
# open seconds after the program ended. Arguments reach wine as UTF-8.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../../build-windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/.quenlo-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.quenlo-ready" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver --wait
            cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
            wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
            wineserver --wait
            touch "$WINEPREFIX/.quenlo-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
export LANG=C.UTF-8
wineserver -p3 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
