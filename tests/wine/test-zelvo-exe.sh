#!/usr/bin/env bash
# zelvo.exe under Wine, as a Windows user runs it: against the simulator behind COM1 and a
# silent one behind COM2, through the DLL beside it. Called by run-wine-tests.sh, which maps the
# COM ports and exports WINEPREFIX; ZELVO_WINE_ISOLATED=1 says Wine can see no other serial
# device than the test's, so that `find` may probe every port Wine lists.
#   test-zelvo-exe.sh NATIVE_BUILD_DIR EXE_DIR COM1_LINK COM2_LINK
set -uo pipefail
native=$1 dir=$2 link1=$3 link2=$4
sim_pids=()
trap 'for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

start_sim() {  # LINK [fault options...]
    local link=$1; shift
    rm -f "$link"
    "$native/tools/zelvo-sim" --link "$link" "$@" >/dev/null 2>&1 &
    sim_pids+=("$!")
    for _ in $(seq 100); do [ -L "$link" ] && return 0; sleep 0.05; done
    echo "zelvo-sim did not make $link" >&2
    return 1
}
start_sim "$link1" || exit 1
start_sim "$link2" --silent || exit 1

failed=0 passed=0
# Output to files, not pipes: Wine's services inherit and hold pipes open.
run_exe() {  # STDIN_TEXT ARGS...
    local input=$1; shift
    printf '%b' "$input" >"$dir/stdin.txt"
    (cd "$dir" && timeout 60 wine zelvo.exe "$@" <stdin.txt >stdout.txt 2>stderr.txt)
    status=$?
    out=$(tr -d '\r' <"$dir/stdout.txt")
    err=$(tr -d '\r' <"$dir/stderr.txt")
}
verdict() {  # NAME OK
    if [ "$2" = 1 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED %s: exit %s\n--- stdout\n%s\n--- stderr\n%s\n' "$1" "$status" "$out" "$err"
    fi
}

# name | exit | stdout (extended regex) | stderr (extended regex) | standard input | arguments
cases=(
    'version|0|^ZELVO-SIM 1\.0\.0$|||--port COM1 version'
    'write settings|0|^OK$|||-p COM1 write 1234567 0x05 890'
    'settings, --port=P after the command|0|^SET F=1234567 V=05 D=890$|||settings --port=COM1'
    '--json reply|0|^\{"command":"settings",.*"text":"SET F=1234567 V=05 D=890\\r\\n","length":26,"ms":[0-9]+\.[0-9]\}$|||--json -p COM1 settings'
    'defaults|0|^OK$|||-p COM1 defaults'
    'session|0|^> version\nZELVO-SIM 1\.0\.0\n> settings\nSET F=0000000 V=00 D=$||version\nsettings\n|-p COM1 session'
    'send --hex|0|^ZELVO-SIM 1\.0\.0$|||-p COM1 send --hex AA FA AA'
    '--trace on stderr|0|^ZELVO-SIM|^# zelvo trace 2\n# platform windows\n[^\n]* host -> device  AA FA AA 0D 0A\n[^\n]* window start\n[^\n]* device -> host  5A 45 4C 56 4F[^\n]*\n[^\n]* window end gap 17$||-p COM1 --trace version'
    'no reply|1|no reply within the read window|||-p COM2 version'
    'usage error|2||seven digits||-p COM1 write 123 5'
    'refused input|2||refused||-p COM1 write 1234567 5 12a'
    'missing port lists the ports, once|3||^zelvo: cannot open COM9: [^\n]+; this machine.s serial ports: COM1, COM2[^\n]*$||-p COM9 version'
    '--json failure|3|^\{"error":"cannot open","port":"COM9","errno":2,"reason":"[^"]+",|||--json -p COM9 version'
    'ports|0|^COM1  \(\\Device\\Serial[0-9]+\)\nCOM2  \(\\Device\\Serial[0-9]+\)|||ports'
    '--json ports|0|^\[\{"name":"COM1","usb_id":"","serial":"","description":"\\\\Device\\\\Serial[0-9]+",.*\{"name":"COM2"|||ports --json'
    'find, the ports given|1|^COM2: \(no answer within the read window\)\nCOM9: \(cannot open|||find --candidates COM2 COM9'
)
for case in "${cases[@]}"; do
    IFS='|' read -r name want_status want_out want_err input args <<<"$case"
    # shellcheck disable=SC2086
    run_exe "$input" $args
    ok=1
    [ "$status" = "$want_status" ] || ok=0
    # The whole output is one record (-z); $ is its end.
    if [ -n "$want_out" ]; then grep -Pzq -- "$want_out" < <(printf '%s' "$out") || ok=0; fi
    if [ -n "$want_err" ]; then grep -Pzq -- "$want_err" < <(printf '%s' "$err") || ok=0; fi
    verdict "$name" "$ok"
done

# --trace FILE: the transfers go to the file, nothing to stderr.
run_exe "" -p COM1 --trace trace.txt version
trace=$(tr -d '\r' <"$dir/trace.txt" 2>/dev/null)
ok=0
[ "$status" = 0 ] && [ -z "$err" ] && grep -q 'host -> device  AA FA AA 0D 0A$' <<<"$trace" &&
    grep -q 'device -> host  5A 45 4C 56 4F 2D 53 49 4D' <<<"$trace" && ok=1
verdict "--trace FILE" "$ok"

# find --all probes every port Wine lists, all at once: only where the machine's own serial
# devices are hidden from Wine. Bare find names no port and probes none.
run_exe "" find
ok=0
[ "$status" = 2 ] && [ -z "$out" ] && grep -q "give --all" <<<"$err" && ok=1
verdict "bare find probes nothing" "$ok"
if [ "${ZELVO_WINE_ISOLATED:-0}" = 1 ]; then
    run_exe "" find --all
    ok=0
    [ "$status" = 0 ] && grep -qx 'COM1: ZELVO-SIM 1.0.0' <<<"$out" &&
        grep -qx 'COM2: (no answer within the read window)' <<<"$out" && ok=1
    verdict "find, every port" "$ok"
else
    echo "skipped: find over every port (Wine could see this machine's own serial devices)"
fi

# The device going away mid-session.
kill "${sim_pids[0]}" 2>/dev/null; wait "${sim_pids[0]}" 2>/dev/null
start_sim "$link1" --hangup-after 1 || exit 1
run_exe 'version\nversion\n' -p COM1 session
ok=0
[ "$status" = 4 ] && grep -q 'the device went away' <<<"$err" && ok=1
verdict "device going away" "$ok"

echo "zelvo.exe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
