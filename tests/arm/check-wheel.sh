#!/usr/bin/env bash
# An ARM wheel as a user deploys it for a board: pip on this machine installs it for the board's
# platform into a folder (pip install --platform ... --target), and the board's Python (Debian's
# python3.11 for the architecture, fetched with apt-get download and unpacked, never installed)
# imports it under qemu-user and exchanges with a device on a pseudo-terminal
# (tests/support/check_installed_wheel.py).
#   check-wheel.sh WHEEL ARCH CACHE_DIR       (ARCH: arm64 or armhf)
set -euo pipefail
wheel=$(realpath "$1") arch=$2
mkdir -p "$3"
cache=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
# shellcheck source=../support/qemu_user.sh
. "$here/../support/qemu_user.sh"
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-arm-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT

python=$cache/python-$arch
if [ ! -x "$python/usr/bin/python3.11" ]; then
    rm -rf "$python" "$cache/debs-$arch" && mkdir -p "$cache/debs-$arch"
    (cd "$cache/debs-$arch" &&
        apt-get download -q python3.11-minimal:"$arch" libpython3.11-minimal:"$arch" \
            libpython3.11-stdlib:"$arch" libffi8:"$arch" zlib1g:"$arch" libexpat1:"$arch" \
            >/dev/null 2>&1) ||
        { echo "cannot download Python for $arch (dpkg --add-architecture $arch; apt-get update)"; exit 1; }
    for deb in "$cache/debs-$arch"/*.deb; do dpkg-deb -x "$deb" "$python"; done
    rm -rf "$cache/debs-$arch"
fi

install_wheel_for_board "$wheel" "$work/site"
cp "$here/../support/echo_device.py" "$here/../support/check_installed_wheel.py" "$work/"
# The target's libraries: the unpacked Python's, and the C library qemu-user is given.
qemu_user "$arch"
(cd "$work" && env LD_LIBRARY_PATH="$python/usr/lib/$triplet:$python/lib/$triplet" \
    PYTHONHOME="$python/usr" PYTHONPATH="$work/site" \
    "${qemu_user_command[@]}" "$python/usr/bin/python3.11" check_installed_wheel.py)
