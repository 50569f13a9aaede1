# Sourced: another architecture's programs run here under qemu-user (no binfmt_misc), and its
# wheels installed for a board from this machine.
#   qemu_user ARCH                  sets the array qemu_user_command: the emulator of ARCH (arm64,
#                                   armhf) and its library root, as cmake/linux-cross.cmake
#                                   chooses it: the architecture's multiarch packages where they
#                                   are installed, else the cross compiler's folder, never a mix
#   install_wheel_for_board WHEEL DIR [PYTHON_VERSION]
#                                   pip on this machine installs WHEEL for its own platform tag
#                                   into DIR, as a user deploys it to a board

qemu_user() {
    local triplet root
    triplet=$(dpkg-architecture -a"$1" -qDEB_HOST_MULTIARCH 2>/dev/null)
    root=/usr/$triplet
    [ ! -e "/lib/$triplet/libc.so.6" ] || root=/
    qemu_user_command=("qemu-$(dpkg-architecture -a"$1" -qDEB_HOST_GNU_CPU 2>/dev/null)" -L "$root")
}

install_wheel_for_board() {
    local platform
    platform=$(basename "$1" .whl) platform=${platform##*-}
    /usr/bin/python3 -m pip install -q --no-index --no-deps --only-binary=:all: \
        --disable-pip-version-check --root-user-action=ignore \
        --platform "$platform" ${3:+--python-version "$3"} --target "$2" "$1"
}
