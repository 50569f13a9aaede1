#!/usr/bin/env bash
# The Linux library and the Python wheel where many hosts next to the devices are: Debian 11
# (glibc 2.31, Python 3.9), in a new minimal root made with mmdebstrap. The library loads and
# exchanges there, also on a thread of its own (tests/old_glibc/check_library.py); the wheel
# installs with pip, offline, and its bindings exchange (tests/support/check_installed_wheel.py);
# the library and the tools build there from the sources, with Debian 11's GCC 10 and CMake 3.18
# (and CLI11, header-only, which Debian 11 does not package, brought into /usr/local as a user
# brings it), and zelvo talks to zelvo-sim.
#   run-debian11.sh BUILD_DIR WORK_DIR [ARM64_BUILD_DIR]
# With an arm64 build, the same two checks run on arm64 Debian 11 under qemu-user: the root's
# packages unpacked (python3.9 and what it needs) and given to the emulator as its library root.
# The root is kept as a tarball in WORK_DIR. It runs under chroot in its own mount and PID
# namespaces with a minimal /dev: none of this machine's serial devices.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "the Debian 11 stage needs root (chroot, mounts)" >&2; exit 1; }
here=$(dirname "$(realpath "$0")")
checkout=$(realpath "$here/../..")
build=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
library=$build/src/libZelvoDll.so.1

# shellcheck source=../support/debian_root.sh
. "$checkout/tests/support/debian_root.sh"
# The mirror this machine's apt uses, for the older suite.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
         grep -v security | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list)
make_root_tarball "$work/debian11-build.tar" bullseye \
    python3,python3-venv,g++,cmake,ninja-build,pkg-config "deb $mirror bullseye main"
unpack_root "$work/debian11-build.tar" "$work"
mkdir -p "$rootfs/opt/zelvo" "$rootfs/opt/src"
git -C "$checkout" ls-files -z | (cd "$checkout" && xargs -0 cp --parents -t "$rootfs/opt/src")
cp -r /usr/include/CLI "$rootfs/usr/local/include/"
mkdir -p "$rootfs/usr/local/share/cmake" && cp -r /usr/share/cmake/CLI11 "$rootfs/usr/local/share/cmake/"
cp "$library" "$here/check_library.py" "$checkout/tests/support/check_installed_wheel.py" \
    "$checkout/tests/support/echo_device.py" \
    "$rootfs/opt/zelvo/"
wheel=$("$checkout/packaging/make-python-wheel.sh" "$library" "$rootfs/opt/zelvo")
echo "debian 11: $(basename "$wheel")"

unshare --mount --pid --fork --propagation private bash -euo pipefail -s "$rootfs" \
    "$checkout/tests/support/debian_root.sh" "$(basename "$wheel")" <<'INSIDE'
root=$1 wheel=$3
source "$2"
mount_minimal_system "$root"
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/bin:/bin \
        ZELVO_LIBRARY=/opt/zelvo/libZelvoDll.so.1 "$@"
}
echo "debian 11: $(in_root ldd --version | head -n 1)"
in_root python3 /opt/zelvo/check_library.py
in_root python3 -m venv /opt/venv
in_root /opt/venv/bin/pip install -q --no-index --no-cache-dir "/opt/zelvo/$wheel"
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/bin:/bin \
    bash -c 'cd /opt && /opt/venv/bin/python /opt/zelvo/check_installed_wheel.py'
echo "debian 11: $(in_root g++ --version | head -n 1), $(in_root cmake --version | head -n 1)"
in_root cmake -S /opt/src -B /opt/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_BUILD_TESTS=OFF -DZELVO_WARNINGS_AS_ERRORS=ON >/dev/null
in_root cmake --build /opt/build >/opt/build.log 2>&1 || { tail -n 30 /opt/build.log; exit 1; }
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/bin:/bin bash -euo pipefail -c '
    coproc SIM { exec /opt/build/tools/zelvo-sim; }
    read -r port <&"${SIM[0]}"
    [ "$(/opt/build/tools/zelvo --port "$port" version)" = "ZELVO-SIM 1.0.0" ]
    /opt/build/tools/zelvo --port "$port" --json settings | grep -q "\"text\":\"SET F="
    kill "$SIM_PID"
    echo "debian 11: zelvo and zelvo-sim built here talk to each other: ok"'
INSIDE

[ -n "${3:-}" ] || exit 0
arm_library=$(realpath "$3")/src/libZelvoDll.so.1
make_foreign_root_tarball "$work/debian11-arm64.tar" bullseye arm64 \
    python3.9-minimal,libpython3.9-stdlib "deb $mirror bullseye main"
arm=$work/arm64
rm -rf "$arm" && mkdir -p "$arm/root" "$arm/opt"
tar -C "$arm/root" -xf "$work/debian11-arm64.tar"
# The emulator looks in its library root first: without the root's /dev it reaches this
# machine's, where the checks make their pseudo-terminals.
rm -rf "$arm/root/dev"
cp "$here/check_library.py" "$checkout/tests/support/check_installed_wheel.py" \
    "$checkout/tests/support/echo_device.py" "$arm/opt/"
arm_wheel=$("$checkout/packaging/make-python-wheel.sh" "$arm_library" "$arm/opt")
# pip here installs it for the board, as a user deploys it from another machine.
# shellcheck source=../support/qemu_user.sh
. "$checkout/tests/support/qemu_user.sh"
install_wheel_for_board "$arm_wheel" "$arm/site" 3.9
echo "debian 11 arm64: $(basename "$arm_wheel")"
# In a mount namespace where this machine's serial devices are /dev/null.
(cd "$arm/opt" && unshare --mount --propagation private bash -euo pipefail -c '
    for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
        [ -e "$device" ] && mount --bind /dev/null "$device"
    done
    python=(qemu-aarch64 -L "$1/root" "$1/root/usr/bin/python3.9")
    ZELVO_LIBRARY=$2 "${python[@]}" check_library.py
    PYTHONPATH=$1/site "${python[@]}" check_installed_wheel.py
' bash "$arm" "$arm_library")
rm -rf "$arm"
