#!/usr/bin/env bash
# The real-driver stage: boots a small Linux guest under QEMU (TCG) with a 16550 UART (the
# guest's /dev/ttyS1) and an emulated FTDI USB adapter (/dev/ttyUSB0), plays the device on the
# host end of each with scripted_device --serve, unplugs and replugs the adapter when the guest
# asks, and runs guest_checks in the guest. Closes with "qemu-serial: N passed, N failed".
#   run-guest-tests.sh NATIVE_BUILD_DIR
# The kernel is Debian's linux-image package, fetched once with apt-get download and unpacked
# into the build folder (never installed). QEMU neither paces bytes at the baud rate nor carries
# modem lines to the host end: the guest checks drivers and lifecycle, not line-rate timing, and
# reads modem lines with TIOCMGET; QEMU's traces show the lines as the emulated hardware saw them.
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
cache=$build/guest-kernel
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-guest.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${ZELVO_GUEST_KEEP:-}" ] && cp -r "$work" "$ZELVO_GUEST_KEEP"
    rm -rf "$work"
}
trap cleanup EXIT

# ---- the kernel: the ELF vmlinux inside Debian's XZ bzImage (booting it skips a slow
# decompression under TCG), and the USB serial modules
if [ ! -f "$cache/vmlinux" ]; then
    kernel_package() {
        apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'
    }
    version=$(kernel_package)
    if [ -z "$version" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -q >/dev/null 2>&1 || true
        version=$(kernel_package)
    fi
    [ -n "$version" ] || { echo "no linux-image-amd64 in the package lists (apt-get update)"; exit 1; }
    rm -rf "$cache" && mkdir -p "$cache/modules"
    (cd "$cache" && apt-get download -q "$version" >/dev/null 2>&1) || { echo "cannot download $version"; exit 1; }
    dpkg-deb -x "$cache"/linux-image-*.deb "$cache/root"
    for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
        find "$cache/root/lib/modules" -name "$module.ko" -exec cp {} "$cache/modules/" \;
    done
    /usr/bin/python3 - "$cache"/root/boot/vmlinuz-* "$cache/vmlinux" <<'PY'
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
open(sys.argv[2], "wb").write(lzma.LZMADecompressor().decompress(image[start:]))
PY
    rm -rf "$cache/root" "$cache"/linux-image-*.deb
fi

# ---- the initramfs: busybox, the modules, the checks and the libraries they load
root=$work/initramfs
mkdir -p "$root"/{bin,proc,sys,dev,tmp,lib/guest-modules}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init" "$root/init"
cp "$cache"/modules/*.ko "$root/lib/guest-modules/"
cp "$build/tests/guest_checks" "$build/tools/zelvo" "$root/bin/"
for lib in $(for program in "$build/tests/guest_checks" "$build/tools/zelvo"; do ldd "$program"; done | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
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
timeout 600 qemu-system-x86_64 -accel tcg -machine pc -m 512 -smp 1 -nodefaults -display none \
    -no-reboot -kernel "$cache/vmlinux" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=1 panic=-1" \
    -chardev pipe,id=console,path="$work/console" -serial chardev:console \
    -chardev pty,id=dev1 -device isa-serial,chardev=dev1 \
    -device qemu-xhci,id=xhci -chardev pty,id=dev2 \
    -device usb-serial,chardev=dev2,id=usbser,bus=xhci.0 \
    -qmp unix:"$work/qmp.sock",server=on,wait=off -msg timestamp=on \
    -trace events="$work/trace-events" -D "$work/trace.log" >"$work/qemu.txt" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")
exec {console}<"$work/console.out" {console_in}>"$work/console.in"
qmp() { /usr/bin/python3 "$here/qmp.py" "$work/qmp.sock" "$@"; }
for _ in $(seq 100); do [ -S "$work/qmp.sock" ] && break; sleep 0.05; done
pty_of() { qmp query-chardev | /usr/bin/python3 -c "import json,sys
print(next(c['filename'][4:] for c in json.load(sys.stdin) if c['label'] == '$1'))"; }
uart_pty=$(pty_of dev1)
usb_pty=$(pty_of dev2)

# The device on the host end of each line, until the stage ends.
serve() {  # PTY LOG
    rm -f "$work/hold-$2" && mkfifo "$work/hold-$2"
    "$build/tests/scripted_device" --serve "$1" <"$work/hold-$2" >"$work/$2.txt" 2>&1 &
    pids+=("$!")
    exec {hold}>"$work/hold-$2"
}
serve "$uart_pty" uart-device
serve "$usb_pty" usb-device

unplug() {
    qmp device_del '{"id": "usbser"}' >/dev/null
    # The old device is gone once QEMU no longer lists it.
    for _ in $(seq 200); do
        grep -q '"usbser"' <<<"$(qmp qom-list '{"path": "/machine/peripheral"}')" || return 0
        sleep 0.05
    done
    echo "the USB adapter did not go away"
}
replug() {
    for _ in $(seq 100); do
        [ "$(qmp device_add '{"driver": "usb-serial", "chardev": "dev2", "id": "usbser", "bus": "xhci.0"}')" = "{}" ] &&
            return 0
        sleep 0.1
    done
    echo "the USB adapter could not be plugged in again"
}

: >"$work/console.txt"
passed=0 failed=0 started=$SECONDS
while IFS= read -r -t 300 line <&$console; do
    line=${line%$'\r'}
    echo "$line" >>"$work/console.txt"
    case $line in
        ok\ *) passed=$((passed + 1)); echo "  $line" ;;
        FAIL\ *) failed=$((failed + 1)); echo "  $line" ;;
        "@@ UNPLUG"*) echo "  (unplugging the USB adapter)"; unplug ;;
        "@@ REPLUG"*) echo "  (plugging the USB adapter in again)"; replug ;;
        "@@ READY") echo "guest up after $((SECONDS - started)) s"; uart_from=$(date +%s.%N) ;;
        "@@ PORTS "*)
            # zelvo ports (the library's list) on real drivers: both ports, with what identifies
            # them, and none of the legacy UART slots that have no hardware behind them.
            if /usr/bin/python3 -c 'import json, sys
ports = {p["path"]: p for p in json.loads(sys.argv[1])}
usb = ports.get("/dev/ttyUSB0", {})
uart = ports.get("/dev/ttyS1", {})
ok = set(ports) == {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"} and \
    usb.get("usb_id") == "0403:6001" and "QEMU" in usb.get("description", "") and \
    uart.get("usb_id") == "" and uart.get("description") in ("serial", "serial8250")
print(" ".join(sorted(ports)), usb.get("usb_id"), repr(usb.get("description")),
      repr(uart.get("description")))
sys.exit(0 if ok else 1)' "${line#@@ PORTS }" >"$work/ports.txt" 2>&1; then
                passed=$((passed + 1)); echo "  ok zelvo ports: $(cat "$work/ports.txt")"
            else
                failed=$((failed + 1)); echo "  FAIL zelvo ports: $(cat "$work/ports.txt") ${line#@@ PORTS }"
            fi ;;
        "@@ CLOSED /dev/ttyS1") uart_to=$(date +%s.%N); echo "  $line" ;;
        "@@ DONE") usb_to=$(date +%s.%N); break ;;
        "@@ "*|guest\ *) echo "  $line" ;;
    esac
done
wait "$qemu_pid" 2>/dev/null || true

# DTR and RTS as the emulated hardware saw them, from QEMU's traces: the UART's modem control
# register (offset 4: bit 0 DTR, bit 1 RTS) and the FTDI adapter's SET_MODEM_CTRL requests
# (0x4001: the high byte says which lines change, the low byte to what). The kernel raises both
# in open(); the library drops them at once: that is the open pulse. The UART phase holds one
# open of the library's; the refused second openers must add none.
checks=$(/usr/bin/python3 - "$work/trace.log" "${uart_from:-0}" "${uart_to:-0}" "${usb_to:-0}" <<'PY'
import re, sys
path, uart_from, uart_to, usb_to = sys.argv[1], *map(float, sys.argv[2:])
phases = {"UART": [], "USB": []}
state = {"UART": 0, "USB": 0}
for line in open(path):
    m = re.match(r"\d+@(\d+\.\d+):(\w+) (.*)", line)
    if not m:
        continue
    t, event, text = float(m.group(1)), m.group(2), m.group(3)
    if event == "serial_write" and uart_from <= t <= uart_to:
        w = re.search(r"addr 0x0?4 val 0x([0-9a-f]+)", text)
        if w:
            phases["UART"].append((t, int(w.group(1), 16) & 3))
    elif event == "usb_serial_handle_control" and uart_to <= t <= usb_to:
        w = re.search(r"control 0x4001, value 0x([0-9a-f]+)", text)
        if w:
            value = int(w.group(1), 16)
            mask, lines = (value >> 8) & 3, value & 3
            state["USB"] = (state["USB"] & ~mask) | (lines & mask)
            phases["USB"].append((t, state["USB"]))
results = []
for name, writes in phases.items():
    pulses, raised, previous = [], None, 0
    for t, lines in writes:
        if lines and not previous:
            raised = t
        elif not lines and previous and raised is not None:
            pulses.append((t - raised) * 1000)
        previous = lines
    # The UART phase opens once; the USB phase once, once by its identity name, twice for each
    # of the two follows across a replug (the open, the reopen), then twice in each of its three
    # unplugs.
    opens = {"UART": 1, "USB": 12}[name]
    print("  %s open pulses (raised by the kernel's open, dropped by the library): %s"
          % (name, ", ".join("%.2f ms" % p for p in pulses) or "none"))
    results.append(("%s DTR and RTS off after the last close" % name, bool(writes) and previous == 0))
    results.append(("%s lines raised only by the library's own %d open(s)" % (name, opens),
                    len(pulses) == opens))
for what, ok in results:
    print("%s %s" % ("ok" if ok else "FAIL", what))
PY
)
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
