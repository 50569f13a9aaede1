#!/usr/bin/env bash
# Runs the Windows hosts against both DLLs under Wine, with the device played on the Linux side
# of pseudo-terminals that Wine maps to COM1 and COM2.
#   run-wine-tests.sh NATIVE_BUILD_DIR WIN64_BUILD_DIR WIN32_BUILD_DIR
set -euo pipefail
native=$(realpath "$1")
builds=("$(realpath "$2")" "$(realpath "$3")")
names=(x64 x86)

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
link=$work/com1
link2=$work/com2
device_pid=""
device2_pid=""
cleanup() {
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
    for host in "wine_host_test.exe ZelvoDll.dll" "import_host.exe"; do
        echo "== ${names[$i]}: $host"
        # Output to a file, not a pipe: Wine's services inherit and hold pipes open.
        if (cd "$dir" && timeout 300 wine $host >"$dir/out.txt" 2>&1 </dev/null); then
            cat "$dir/out.txt"
        else
            cat "$dir/out.txt"
            failed=1
        fi
    done
    exec {DEVICE[1]}>&-
    wait "$device_pid" || true
    device_pid=""
    exec {hold2}>&-
    wait "$device2_pid" 2>/dev/null || true
    device2_pid=""
done
exit $failed
