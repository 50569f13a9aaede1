#!/usr/bin/env bash
# The real-driver stage: boots a small Linux guest under QEMU (TCG) with a 16550 UART (the
# guest's /dev/ttyS1) and two emulated FTDI USB adapters of the same VID:PID, told apart by their
# serial numbers (usbser: ZELVO-A on USB port 1, usbser2: ZELVO-B on port 2), plays the device on
# the host end of each with scripted_device --serve, unplugs and replugs an adapter when the guest
# asks, runs guest_checks in the guest, and replays the trace the guest recorded from adapter A
# against the host's zelvo. Closes with "qemu-serial: N passed, N failed".
#   run-guest-tests.sh NATIVE_BUILD_DIR [ARM64_BUILD_DIR]
# With an arm64 build the guest is QEMU's arm64 `virt` machine instead, running that build's
# programs: its UART is the PL011 (/dev/ttyAMA0, as on a Raspberry Pi), and the guest's console
# is a virtio console (hvc0), so that the UART under test is not the console.
# The kernel is Debian's linux-image package, fetched once with apt-get download and unpacked
# into the build folder (never installed). QEMU neither paces bytes at the baud rate nor carries
# modem lines to the host end: the guest checks drivers and lifecycle, not line-rate timing, and
# reads modem lines with TIOCMGET; QEMU's traces show the lines as the emulated hardware saw them.
set -Eeuo pipefail
# A command that fails ends the stage saying which (some run with their chatter sent away).
trap 'echo "run-guest-tests.sh: line $LINENO: $BASH_COMMAND: exit $?" >&2' ERR
# A guest that never came up ran no check: it is booted once more (exit 75 asks for that).
if [ -z "${ZELVO_GUEST_BOOT:-}" ]; then
    status=0
    ZELVO_GUEST_BOOT=1 "$BASH" "$0" "$@" || status=$?
    [ "$status" -eq 75 ] || exit "$status"
    echo "the guest did not come up: booting it once more"
    ZELVO_GUEST_BOOT=2 exec "$BASH" "$0" "$@"
fi
build=$(realpath "$1")
guest_build=$build arch=amd64
if [ -n "${2:-}" ]; then guest_build=$(realpath "$2") arch=arm64; fi
here=$(dirname "$(realpath "$0")")
cache=$guest_build/guest-kernel
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-guest.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${ZELVO_GUEST_KEEP:-}" ] && cp -r "$work" "$ZELVO_GUEST_KEEP"
    rm -rf "$work"
}
trap cleanup EXIT

# ---- the kernel (amd64: the ELF vmlinux inside Debian's XZ bzImage, as booting it skips a slow
# decompression under TCG; arm64: its Image as it is), the USB serial modules (arm64: the virtio
# console's first, loaded before anything is printed), and arm64's busybox
modules="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"
[ "$arch" = amd64 ] || modules="virtio_mmio virtio_console $modules"
if [ ! -f "$cache/vmlinux" ]; then
    kernel_package() {  # awk reads to the end: an early exit would kill apt-cache (pipefail)
        apt-cache depends "linux-image-$arch:$arch" 2>/dev/null |
            awk '/Depends: linux-image-/ && !found {sub(/:.*/, "", $2); print $2; found = 1}'
    }
    version=$(kernel_package)
    if [ -z "$version" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -q >/dev/null 2>&1 || true
        version=$(kernel_package)
    fi
    [ -n "$version" ] || { echo "no linux-image-$arch in the package lists (apt-get update)"; exit 1; }
    rm -rf "$cache" && mkdir -p "$cache/modules"
    downloads=("$version:$arch")
    [ "$arch" = amd64 ] || downloads+=("busybox-static:$arch")
    (cd "$cache" && apt-get download -q "${downloads[@]}" >/dev/null 2>&1) ||
        { echo "cannot download ${downloads[*]}"; exit 1; }
    dpkg-deb -x "$cache"/linux-image-*.deb "$cache/root"
    for module in $modules; do
        find "$cache/root/lib/modules" -name "$module.ko" -exec cp {} "$cache/modules/" \;
    done
    if [ "$arch" = amd64 ]; then
        /usr/bin/python3 - "$cache"/root/boot/vmlinuz-* "$cache/vmlinux" <<'PY'
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
open(sys.argv[2], "wb").write(lzma.LZMADecompressor().decompress(image[start:]))
PY
    else
        cp "$cache"/root/boot/vmlinuz-* "$cache/vmlinux"
        dpkg-deb -x "$cache"/busybox-static_*.deb "$cache/busybox-root"
        cp "$cache/busybox-root/bin/busybox" "$cache/busybox"
        rm -rf "$cache/busybox-root" "$cache"/busybox-static_*.deb
    fi
    rm -rf "$cache/root" "$cache"/linux-image-*.deb
fi

# ---- the initramfs: busybox, the modules, the checks and the libraries they load
root=$work/initramfs
mkdir -p "$root"/{bin,proc,sys,dev,tmp,lib/guest-modules}
programs=("$guest_build/tests/guest_checks" "$guest_build/tools/zelvo")
if [ "$arch" = amd64 ]; then
    cp /bin/busybox "$root/bin/busybox"
    list_libraries() { ldd "$1"; }
    # The 8250 driver lists its console, ttyS0, as a port; the virtio console is no tty port.
    uart=/dev/ttyS1 console=ttyS0 listed_consoles=/dev/ttyS0
else
    cp "$cache/busybox" "$root/bin/busybox"
    # The target's loader lists what it would load (the architecture's multiarch libraries).
    list_libraries() { qemu-aarch64 -L / /lib/ld-linux-aarch64.so.1 --list "$1"; }
    uart=/dev/ttyAMA0 console=hvc0 listed_consoles=
fi
cp "$here/init" "$root/init"
cp "$here/recorded_session.txt" "$root/recorded_session.txt"
for module in $modules; do echo "$module"; done >"$root/lib/guest-modules/order"
cp "$cache"/modules/*.ko "$root/lib/guest-modules/"
cp "${programs[@]}" "$root/bin/"
for lib in $(for program in "${programs[@]}"; do list_libraries "$program"; done | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | sort -u); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd.gz"

# ---- the guest
cat >"$work/trace-events" <<'TRACE'
serial_write
usb_serial_handle_control
TRACE
mkfifo "$work/console.in" "$work/console.out"
if [ "$arch" = amd64 ]; then
    machine=(qemu-system-x86_64 -machine pc
             -chardev pipe,id=console,path="$work/console" -serial chardev:console
             -chardev pty,id=dev1 -device isa-serial,chardev=dev1)
else
    machine=(qemu-system-aarch64 -machine virt -cpu cortex-a57
             -device virtio-serial-device -chardev pipe,id=console,path="$work/console"
             -device virtconsole,chardev=console -chardev pty,id=dev1 -serial chardev:dev1)
    echo pl011_write >>"$work/trace-events"
fi
timeout 600 "${machine[@]}" -accel tcg -m 512 -smp 1 -nodefaults -display none \
    -no-reboot -kernel "$cache/vmlinux" -initrd "$work/initrd.gz" \
    -append "console=$console quiet loglevel=1 panic=-1 zelvo.uart=$uart" \
    -device qemu-xhci,id=xhci -chardev pty,id=dev2 -chardev pty,id=dev3 \
    -device usb-serial,chardev=dev2,id=usbser,bus=xhci.0,port=1,serial=ZELVO-A \
    -device usb-serial,chardev=dev3,id=usbser2,bus=xhci.0,port=2,serial=ZELVO-B \
    -qmp unix:"$work/qmp.sock",server=on,wait=off -msg timestamp=on \
    -trace events="$work/trace-events" -D "$work/trace.log" >"$work/qemu.txt" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")
exec {console}<"$work/console.out" {console_in}>"$work/console.in"
qmp() { /usr/bin/python3 "$here/qmp.py" "$work/qmp.sock" "$@"; }
for _ in $(seq 600); do [ -S "$work/qmp.sock" ] && break; sleep 0.05; done
pty_of() { qmp query-chardev | /usr/bin/python3 -c "import json,sys
print(next(c['filename'][4:] for c in json.load(sys.stdin) if c['label'] == '$1'))"; }
uart_pty=$(pty_of dev1)
usb_pty=$(pty_of dev2)
usb2_pty=$(pty_of dev3)

# The device on the host end of each line, until the stage ends.
serve() {  # PTY LOG
    rm -f "$work/hold-$2" && mkfifo "$work/hold-$2"
    "$build/tests/scripted_device" --serve "$1" <"$work/hold-$2" >"$work/$2.txt" 2>&1 &
    pids+=("$!")
    exec {hold}>"$work/hold-$2"
}
serve "$uart_pty" uart-device
serve "$usb_pty" usb-device
serve "$usb2_pty" usb2-device

# The adapters as QEMU plugs them: the id, its line's chardev and its serial number.
declare -A adapter_chardev=([usbser]=dev2 [usbser2]=dev3)
declare -A adapter_serial=([usbser]=ZELVO-A [usbser2]=ZELVO-B)
unplug() {  # ID
    qmp device_del "{\"id\": \"$1\"}" >/dev/null
    # The old device is gone once QEMU no longer lists it.
    for _ in $(seq 200); do
        grep -q "\"$1\"" <<<"$(qmp qom-list '{"path": "/machine/peripheral"}')" || return 0
        sleep 0.05
    done
    echo "the USB adapter $1 did not go away"
}
replug() {  # ID USB-PORT
    local device="{\"driver\": \"usb-serial\", \"chardev\": \"${adapter_chardev[$1]}\", \"id\": \"$1\",
        \"bus\": \"xhci.0\", \"port\": \"$2\", \"serial\": \"${adapter_serial[$1]}\"}"
    for _ in $(seq 100); do
        [ "$(qmp device_add "$device")" = "{}" ] && return 0
        sleep 0.1
    done
    echo "the USB adapter $1 could not be plugged in again"
}

: >"$work/console.txt"
passed=0 failed=0 started=$SECONDS
while IFS= read -r -t 300 line <&$console; do
    line=${line%$'\r'}
    echo "$line" >>"$work/console.txt"
    case $line in
        ok\ *) passed=$((passed + 1)); echo "  $line" ;;
        FAIL\ *) failed=$((failed + 1)); echo "  $line" ;;
        "@@ UNPLUG "*)
            read -r _ _ id _ <<<"$line"
            echo "  (unplugging USB adapter $id)"; unplug "$id" ;;
        "@@ REPLUG "*)
            read -r _ _ id usb_port _ <<<"$line"
            echo "  (plugging USB adapter $id into USB port $usb_port)"; replug "$id" "$usb_port" ;;
        "@@ TRACE "*) echo "${line#@@ TRACE }" >>"$work/guest.trace" ;;
        "@@ SESSION "*) echo "${line#@@ SESSION }" >>"$work/guest-session.json" ;;
        "@@ READY") echo "guest up after $((SECONDS - started)) s"; uart_from=$(date +%s.%N) ;;
        "@@ PORTS "*)
            # zelvo ports (the library's list) on real drivers: the UART and both adapters, with
            # what identifies them, and none of the legacy UART slots that have no hardware.
            if /usr/bin/python3 -c 'import json, sys
ports = {p["name"]: p for p in json.loads(sys.argv[1])}
usb = [ports.get(name, {}) for name in ("/dev/ttyUSB0", "/dev/ttyUSB1")]
uart_name, consoles = sys.argv[2], sys.argv[3].split()
uart = ports.get(uart_name, {})
ok = set(ports) == {*consoles, uart_name, "/dev/ttyUSB0", "/dev/ttyUSB1"} and \
    all(u.get("usb_id") == "0403:6001" and "QEMU" in u.get("description", "") for u in usb) and \
    sorted(u.get("serial") for u in usb) == ["ZELVO-A", "ZELVO-B"] and \
    uart.get("usb_id") == "" and uart.get("description") in ("serial", "serial8250", "uart-pl011")
print(" ".join(sorted(ports)), *("%s %s %r" % (u.get("usb_id"), u.get("serial"),
      u.get("description")) for u in usb), repr(uart.get("description")))
sys.exit(0 if ok else 1)' "${line#@@ PORTS }" "$uart" "$listed_consoles" >"$work/ports.txt" 2>&1; then
                passed=$((passed + 1)); echo "  ok zelvo ports: $(cat "$work/ports.txt")"
            else
                failed=$((failed + 1)); echo "  FAIL zelvo ports: $(cat "$work/ports.txt") ${line#@@ PORTS }"
            fi ;;
        "@@ CLOSED $uart") uart_to=$(date +%s.%N); echo "  $line" ;;
        "@@ DONE") usb_to=$(date +%s.%N); break ;;
        "@@ "*|guest\ *) echo "  $line" ;;
    esac
done
# A guest silent for the read's whole timeout is stopped, not waited for to QEMU's own limit.
[ -n "${usb_to:-}" ] || kill "$qemu_pid" 2>/dev/null || true
wait "$qemu_pid" 2>/dev/null || true
if [ -z "${uart_from:-}" ] && [ "$ZELVO_GUEST_BOOT" -lt 2 ]; then
    echo "the guest's console ended after $((SECONDS - started)) s, before the guest said it was up:"
    echo "--- guest console and QEMU:"; cat "$work/console.txt" "$work/qemu.txt"
    exit 75
fi

# DTR and RTS as the emulated hardware saw them, from QEMU's traces: the UART's modem control
# register (the 16550's at offset 4: bit 0 DTR, bit 1 RTS; the PL011's control register) and
# each FTDI adapter's SET_MODEM_CTRL requests (0x4001: the high byte says which lines change,
# the low byte to what), per USB address (a replug gets a new one). The kernel raises both in
# open(); the library drops them at once: that is the open pulse. The UART phase holds one open
# of the library's; the refused second openers must add none.
checks=$(/usr/bin/python3 - "$work/trace.log" "${uart_from:-0}" "${uart_to:-0}" "${usb_to:-0}" <<'PY'
import re, sys
path, uart_from, uart_to, usb_to = sys.argv[1], *map(float, sys.argv[2:])
phases = {"UART": {}, "USB": {}}  # phase: {device: [(time, lines)]}
state = {}
for line in open(path):
    m = re.match(r"\d+@(\d+\.\d+):(\w+) (.*)", line)
    if not m:
        continue
    t, event, text = float(m.group(1)), m.group(2), m.group(3)
    if event == "serial_write" and uart_from <= t <= uart_to:
        w = re.search(r"addr 0x0?4 val 0x([0-9a-f]+)", text)
        if w:
            phases["UART"].setdefault("uart", []).append((t, int(w.group(1), 16) & 3))
    elif event == "pl011_write" and uart_from <= t <= uart_to:
        # The PL011's control register (offset 0x30): bit 10 DTR, bit 11 RTS.
        w = re.search(r"addr 0x0*30 value 0x([0-9a-f]+)", text)
        if w:
            phases["UART"].setdefault("uart", []).append((t, (int(w.group(1), 16) >> 10) & 3))
    elif event == "usb_serial_handle_control" and uart_to <= t <= usb_to:
        w = re.search(r"dev (\d+:\d+) got control 0x4001, value 0x([0-9a-f]+)", text)
        if w:
            device, value = w.group(1), int(w.group(2), 16)
            mask, lines = (value >> 8) & 3, value & 3
            state[device] = (state.get(device, 0) & ~mask) | (lines & mask)
            phases["USB"].setdefault(device, []).append((t, state[device]))
results = []
for name, devices in phases.items():
    pulses, all_off = [], bool(devices)
    for writes in devices.values():
        raised, previous = None, 0
        for t, lines in writes:
            if lines and not previous:
                raised = t
            elif not lines and previous and raised is not None:
                pulses.append((t - raised) * 1000)
            previous = lines
        all_off = all_off and previous == 0
    # The UART phase opens twice (the checks, then over a dead holder's lock). The USB phase:
    # those two; once through each API for the latency timer; once by adapter A's identity and
    # once by B's; twice for each of the two follows across a replug and for the move to a new
    # name (the open, the reopen); once for the recorded session; then twice in each of the
    # three unplugs.
    opens = {"UART": 2, "USB": 19}[name]
    print("  %s open pulses (raised by the kernel's open, dropped by the library): %s"
          % (name, ", ".join("%.2f ms" % p for p in pulses) or "none"))
    results.append(("%s DTR and RTS off after the last close" % name, all_off))
    results.append(("%s lines raised only by the library's own %d open(s)" % (name, opens),
                    len(pulses) == opens))
for what, ok in results:
    print("%s %s" % ("ok" if ok else "FAIL", what))
PY
) || checks+=$'\n'"FAIL the modem lines' check ended with exit $?"
# A check that ends early says so with a FAIL line (counted below), as any other check does.
replay=$(/usr/bin/python3 "$here/replay_check.py" "$work/guest.trace" "$work/guest-session.json" \
    "$here/recorded_session.txt" "$build/tools/zelvo" "$build/tools/zelvo-sim") ||
    replay+=$'\n'"FAIL the replay check ended with exit $?"
checks+=$'\n'$replay
if [ -z "${usb_to:-}" ]; then
    checks+=$'\n'"FAIL the guest ran its checks to the end (@@ DONE): its console ended after $((SECONDS - started)) s"
fi
while IFS= read -r line; do
    case $line in
        ok\ *) passed=$((passed + 1)) ;;
        FAIL\ *) failed=$((failed + 1)) ;;
    esac
    echo "  $line"
done <<<"$checks"
[ "$failed" -eq 0 ] || { echo "--- guest console and QEMU:"; cat "$work/console.txt" "$work/qemu.txt"; }
echo "qemu-serial: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
