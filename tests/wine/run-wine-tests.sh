#!/usr/bin/env bash
# Runs the Windows hosts against both DLLs under Wine, with the device played on the Linux side
# of pseudo-terminals that Wine maps to COM1 and COM2.
# With KIT_DIR (the unzipped Windows kit), hosts built from the kit alone run too.
#   run-wine-tests.sh NATIVE_BUILD_DIR WIN64_BUILD_DIR WIN32_BUILD_DIR [KIT_DIR]
set -euo pipefail

# Wine maps every serial device it finds to a COM name, opening each to check it. In a private
# mount namespace the machine's own serial devices are covered with /dev/null, so Wine sees only
# the test's ports and nothing here can reach the machine's console.
if [ -z "${ZELVO_WINE_ISOLATED:-}" ]; then
    if unshare -m --propagation private true 2>/dev/null; then
        exec env ZELVO_WINE_ISOLATED=1 unshare -m --propagation private "$0" "$@"
    fi
    export ZELVO_WINE_ISOLATED=0
    echo "no private mount namespace here: Wine may see this machine's serial devices" >&2
fi
if [ "$ZELVO_WINE_ISOLATED" = 1 ]; then
    for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
        if [ -e "$dev" ]; then mount --bind /dev/null "$dev"; fi
    done
fi

native=$(realpath "$1")
builds=("$(realpath "$2")" "$(realpath "$3")")
names=(x64 x86)
kit=${4:+$(realpath "$4")}

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
link=$work/com1
link2=$work/com2
device_pid=""
device2_pid=""
device_pids=()
hold_fds=()
ser2net_pid=""
server_pids=()
cleanup() {
    [ -n "$ser2net_pid" ] && kill "$ser2net_pid" 2>/dev/null || true
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null || true
    [ -n "$device2_pid" ] && kill "$device2_pid" 2>/dev/null || true
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A prefix of our own, with COM1 mapped through the registry (a hand-made dosdevices link would
# be rebuilt at server start). The server runs persistently with its output in /dev/null, or each
# wine call would wait for it.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1 </dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null 2>&1 </dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$link2" /f >/dev/null 2>&1 </dev/null
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null  # starts the services, which create dosdevices/com1
if [ "$(readlink "$WINEPREFIX/dosdevices/com1")" != "$link" ] ||
   [ "$(readlink "$WINEPREFIX/dosdevices/com2")" != "$link2" ]; then
    echo "COM1 and COM2 are not mapped to $link and $link2" >&2
    exit 1
fi

# Network serial servers on the loopback address, each connection in front of a scripted device
# of its own: ser2net (RFC 2217 and raw TCP; a device that does not exist; kickolduser; a
# banner), pyserial's RFC 2217 server class and socat as a raw TCP server; a slow link.
net_devices=(rfc raw kick banner pyserial socat)
declare -A net_port
for name in "${net_devices[@]}" missing slow; do
    net_port[$name]=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
done
for name in "${net_devices[@]}"; do
    rm -f "$work/hold-$name" && mkfifo "$work/hold-$name"
    "$native/tests/scripted_device" --link "$work/$name-device" <"$work/hold-$name" \
        >"$work/$name-device.txt" &
    device_pids+=("$!")
    exec {fd}>"$work/hold-$name"
    hold_fds+=("$fd")
done
for name in "${net_devices[@]}"; do
    for _ in $(seq 100); do [ -s "$work/$name-device.txt" ] && break; sleep 0.05; done
done
device_of() { readlink "$work/$1-device"; }
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &rfc
  accepter: telnet(rfc2217),tcp,127.0.0.1,${net_port[rfc]}
  connector: serialdev,$(device_of rfc),115200n81,local
connection: &raw
  accepter: tcp,127.0.0.1,${net_port[raw]}
  connector: serialdev,$(device_of raw),115200n81,local
connection: &missing
  accepter: telnet(rfc2217),tcp,127.0.0.1,${net_port[missing]}
  connector: serialdev,$work/no-such-device,115200n81,local
connection: &kick
  accepter: telnet(rfc2217),tcp,127.0.0.1,${net_port[kick]}
  connector: serialdev,$(device_of kick),115200n81,local
  options:
    kickolduser: true
connection: &banner
  accepter: telnet(rfc2217),tcp,127.0.0.1,${net_port[banner]}
  connector: serialdev,$(device_of banner),115200n81,local
  options:
    banner: Welcome to ser2net\r\n
YAML
ser2net -n -u -c "$work/ser2net.yaml" >/dev/null 2>&1 &
ser2net_pid=$!
/usr/bin/python3 "$(dirname "$0")/../support/rfc2217_server.py" "$(device_of pyserial)" \
    "${net_port[pyserial]}" >/dev/null 2>&1 &
server_pids+=("$!")
socat "TCP-LISTEN:${net_port[socat]},bind=127.0.0.1,reuseaddr,fork" \
    "FILE:$(device_of socat),raw,echo=0" >/dev/null 2>&1 &
server_pids+=("$!")
# ser2net's RFC 2217 connection again, over a link that takes 50 ms each way.
/usr/bin/python3 "$(dirname "$0")/../support/slow_link.py" "${net_port[slow]}" "${net_port[rfc]}" 50 \
    >/dev/null 2>&1 &
server_pids+=("$!")
sleep 0.5
network_names="rfc2217://127.0.0.1:${net_port[rfc]} socket://127.0.0.1:${net_port[raw]}"
network_names+=" rfc2217://127.0.0.1:${net_port[missing]} rfc2217://127.0.0.1:${net_port[kick]}"
network_names+=" rfc2217://127.0.0.1:${net_port[banner]} rfc2217://127.0.0.1:${net_port[pyserial]}"
network_names+=" socket://127.0.0.1:${net_port[socat]} rfc2217://127.0.0.1:${net_port[slow]}"
# A fleet of 256 raw TCP devices in one process, on a block of ports it finds free.
rm -f "$work/hold-fleet" && mkfifo "$work/hold-fleet"
"$native/tests/fleet_devices" tcp 127.0.0.1 0 256 1 <"$work/hold-fleet" >"$work/fleet.txt" &
device_pids+=("$!")
exec {fd}>"$work/hold-fleet"
hold_fds+=("$fd")
for _ in $(seq 100); do [ -s "$work/fleet.txt" ] && break; sleep 0.05; done
fleet_names="127.0.0.1 $(cut -d' ' -f2 "$work/fleet.txt") 256"
network_names+=" $fleet_names"

failed=0
for i in 0 1; do
    dir=$work/${names[$i]}
    mkdir -p "$dir"
    cp "${builds[$i]}/src/ZelvoDll.dll" "${builds[$i]}/tests/wine/"*.exe "$dir/"
    # The device runs until its standard input closes; a sleeping writer holds it open.
    coproc DEVICE { exec "$native/tests/scripted_device" --link "$link"; }
    device_pid=$DEVICE_PID
    read -r ready _ <&"${DEVICE[0]}"
    [ "$ready" = ready ] || { echo "scripted device did not start" >&2; exit 1; }
    # A second device behind COM2, for hosts with several ports open at once.
    rm -f "$work/hold2" && mkfifo "$work/hold2"
    "$native/tests/scripted_device" --link "$link2" <"$work/hold2" >"$work/device2.txt" &
    device2_pid=$!
    exec {hold2}>"$work/hold2"  # the device runs until this closes
    for _ in $(seq 100); do [ -s "$work/device2.txt" ] && break; sleep 0.05; done
    grep -q '^ready' "$work/device2.txt" || { echo "second scripted device did not start" >&2; exit 1; }
    for host in "wine_host_test.exe ZelvoDll.dll $network_names" "import_host.exe"; do
        echo "== ${names[$i]}: $host"
        # Output to a file, not a pipe: Wine's services inherit and hold pipes open.
        if (cd "$dir" && timeout 300 wine $host >"$dir/out.txt" 2>&1 </dev/null); then
            cat "$dir/out.txt"
        else
            cat "$dir/out.txt"
            failed=1
        fi
    done
    # The fleet's CPU per round beside a bare Winsock client's (figures, not asserted).
    cp "${builds[$i]}/bench/bench_winsock_fleet.exe" "$dir/"
    echo "== ${names[$i]}: bench_winsock_fleet.exe"
    if (cd "$dir" && timeout 300 wine bench_winsock_fleet.exe $fleet_names >"$dir/out.txt" 2>&1 </dev/null); then
        cat "$dir/out.txt"
    else
        cat "$dir/out.txt"
        failed=1
    fi
    exec {DEVICE[1]}>&-
    wait "$device_pid" || true
    device_pid=""
    exec {hold2}>&-
    wait "$device2_pid" 2>/dev/null || true
    device2_pid=""

    echo "== ${names[$i]}: zelvo.exe"
    cp "${builds[$i]}/tools/zelvo.exe" "$dir/"
    "$(dirname "$0")/test-zelvo-exe.sh" "$native" "$dir" "$link" "$link2" || failed=1

    if [ -n "$kit" ]; then
        echo "== ${names[$i]}: hosts built from the Windows kit"
        "$(dirname "$0")/test-windows-kit.sh" "$native" "$kit" "${names[$i]}" "$dir/kit" "$link" ||
            failed=1
    fi
done
exit $failed
