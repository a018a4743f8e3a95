#!/usr/bin/env bash
# Run in a throwaway root (throwaway-root.sh): installs every package of DEB_FOLDER with dpkg,
# runs each program from where its package put it, checks what the maintainer scripts enabled and
# that an edited conffile and a disabled unit survive a reinstall, then purges them all and looks
# for anything of theirs left in what the install wrote.
# Usage: throwaway-root.sh installed-checks.sh DEB_FOLDER
set -euo pipefail
debs=$1
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# Starts a program in the background and prints the port of its first "listening on ADDR:PORT".
start_listening() {
    local output=$scratch/$(basename "$1").out
    "$@" >"$output" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        local port
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$output" | head -1)
        [ -n "$port" ] && { echo "$port"; return; }
        sleep 0.1
    done
    fail "$1 did not report listening: $(cat "$output")"
}

http_get() { # PORT PATH
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$2" >&3
    timeout 10 cat <&3
    exec 3<&-
}

dpkg -i "$debs"/*.deb >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
packages=$(for deb in "$debs"/*.deb; do dpkg-deb -f "$deb" Package; done)
echo "installed: $(echo $packages)"

# What each package brings with it, listed: the command line and the simulator need no Qt, no X.
closure() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "$1" 2>/dev/null | grep -v '^ ' | grep -v '^<' | sort -u
}
for package in $packages; do
    needed=$(closure "$package")
    echo "$package brings $(echo "$needed" | wc -l) packages: $(echo $needed)"
done
qt=$(closure quenlo-cli | grep -E '^(libqt6|qt6-|libx11|libgl|libxcb)' || true)
[ -z "$qt" ] || fail "quenlo-cli brings a desktop: $(echo $qt)"

# A manual page per program, the site's files beside the exporter, the window's taskbar class.
for program in QuenloClientTcpLm335 quenlo-cli quenlo-plot quenlo-module-sim quenlo-exporter quenlo-mqtt \
    quenlo-modbus; do
    page=/usr/share/man/man1/$program.1.gz
    [ -s "$page" ] || fail "$program has no manual page"
    zcat "$page" | grep -q '^\.SH' || fail "$page is not a manual page"
done
examples=/usr/share/doc/quenlo-exporter/examples
for file in prometheus/prometheus.yml prometheus/quenlo-modules.yml prometheus/quenlo-alerts.yml \
    prometheus/alertmanager.yml grafana/quenlo-modules.json; do
    [ -s "$examples/$file" ] || fail "$examples/$file is not installed"
done
[ -s /usr/share/doc/quenlo-exporter/site-guide.md ] || fail "the site guide is not installed"
grep -qx 'StartupWMClass=QuenloClientTcpLm335' /usr/share/applications/quenlo-client.desktop ||
    fail "the desktop entry has no StartupWMClass"

# Each program from its installed path: a simulated module, the command line and the plot on
# it, the exporter probing it.
for program in QuenloClientTcpLm335 quenlo-cli quenlo-plot quenlo-module-sim quenlo-exporter quenlo-mqtt \
    quenlo-modbus; do
    [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not installed"
    ! ldd "/usr/bin/$program" | grep 'not found' || fail "$program misses a library"
done
/usr/bin/quenlo-mqtt --help >/dev/null || fail "quenlo-mqtt --help"
/usr/bin/quenlo-modbus --help >/dev/null || fail "quenlo-modbus --help"
module=$(start_listening /usr/bin/quenlo-module-sim --port 0 --quiet)
temperature=$(/usr/bin/quenlo-cli temp "127.0.0.1:$module")
[[ $temperature =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || fail "quenlo-cli temp answered '$temperature'"
/usr/bin/quenlo-cli watch "127.0.0.1:$module" --every 0.2 --count 3 --csv "$scratch/site.csv" 2>/dev/null ||
    fail "quenlo-cli watch"
/usr/bin/quenlo-plot "$scratch/site.csv" -o "$scratch/trend.png" || fail "quenlo-plot"
[ -s "$scratch/trend.png" ] || fail "quenlo-plot wrote no picture"
exporter=$(start_listening /usr/bin/quenlo-exporter --listen 127.0.0.1:0)
http_get "$exporter" /metrics | grep -q '^quenlo_exporter_probes_total' || fail "no /metrics"
http_get "$exporter" "/probe?target=127.0.0.1:$module" | grep -q '^quenlo_up 1' ||
    fail "the installed exporter did not probe the module"
echo "the installed programs run: module at $temperature °C, probed by the exporter"

# The maintainer scripts: the exporter enabled, the bridge waiting for its configuration.
wants=/etc/systemd/system/multi-user.target.wants
[ -L "$wants/quenlo-exporter.service" ] || fail "quenlo-exporter.service is not enabled"
for unit in quenlo-mqtt quenlo-modbus; do
    [ ! -e "$wants/$unit.service" ] || fail "$unit.service was enabled before its configuration"
done
for unit in quenlo-exporter quenlo-mqtt quenlo-modbus; do
    unit_file=$(dpkg -L "$unit" | grep "/systemd/system/$unit.service$") || fail "$unit has no unit"
    grep -q "^ExecStart=/usr/bin/$unit" "$unit_file" || fail "$unit_file does not start /usr/bin/$unit"
done
for daemon in quenlo-mqtt quenlo-exporter quenlo-modbus; do
    dpkg-query -W -f='${Conffiles}\n' $daemon | grep -q "/etc/default/$daemon" ||
        fail "/etc/default/$daemon is not a conffile"
done

# A reinstall keeps the administrator's settings and choices.
echo '# the site changed this' >>/etc/default/quenlo-mqtt
systemctl disable --quiet quenlo-exporter.service
dpkg -i "$debs"/quenlo-mqtt_*.deb "$debs"/quenlo-exporter_*.deb >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; fail "dpkg -i again"; }
grep -q 'the site changed this' /etc/default/quenlo-mqtt || fail "the edited conffile was replaced"
[ ! -e "$wants/quenlo-exporter.service" ] || fail "a reinstall enabled the exporter the site disabled"
echo "a reinstall kept the edited /etc/default/quenlo-mqtt and the disabled exporter"

# Removal keeps the configuration, purge takes it away (what else is left is checked outside).
cleanup
pids=()
dpkg --remove $packages >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg --remove"; }
[ -e /etc/default/quenlo-mqtt ] || fail "remove took the configuration away"
dpkg --purge $packages >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg --purge"; }
for daemon in quenlo-mqtt quenlo-exporter quenlo-modbus; do
    [ ! -e /etc/default/$daemon ] || fail "purge left /etc/default/$daemon"
done
echo "removed and purged: $(echo $packages)"
leftovers=$(cd "$THROWAWAY_WRITES" && find . -path '*quenlo*' ! -path './tmp/*')
[ -z "$leftovers" ] || fail "left after purge: $leftovers"
echo "purge left nothing of the packages"
