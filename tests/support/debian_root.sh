# Sourced: new minimal Debian roots for the stages that run in one, entered under chroot in new
# mount and PID namespaces, so that their mounts and processes end with the run.
#   make_root_tarball TARBALL SUITE PACKAGES SOURCES   a minbase root of SUITE with PACKAGES
#                                                      (comma-separated), from SOURCES (a
#                                                      sources file or a "deb URL SUITE main"
#                                                      line), with this machine's apt Acquire
#                                                      settings; kept, so later runs skip it
#   make_foreign_root_tarball TARBALL SUITE ARCH PACKAGES SOURCES
#                                                      PACKAGES of another architecture and what
#                                                      they need, unpacked with no maintainer
#                                                      script run (that would need the
#                                                      architecture's CPU): a library root for
#                                                      qemu-user
#   unpack_root TARBALL WORK_DIR [DIR]                 sets $rootfs to a new copy, removed at exit:
#                                                      in DIR (replacing what is there), or in a
#                                                      new folder in WORK_DIR
#   mount_minimal_system ROOT                          (inside the namespace) the root's own /proc
#                                                      and /sys and a minimal /dev

make_root_tarball() {
    mmdebstrap_tarball "$1" "$2" "$3" "$4" --variant=minbase
}

make_foreign_root_tarball() {
    mmdebstrap_tarball "$1" "$2" "$4" "$5" --variant=extract --architectures="$3"
}

mmdebstrap_tarball() {  # TARBALL SUITE PACKAGES SOURCES MMDEBSTRAP_OPTION...
    local tarball=$1 suite=$2 packages=$3 sources=$4 aptopts
    shift 4
    [ -s "$tarball" ] && return 0
    aptopts=$(dirname "$tarball")/apt-acquire.conf
    apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' \
        >"$aptopts" || true
    echo "making a $suite root ($*) from $sources"
    mmdebstrap --quiet --format=tar "$@" --include="$packages" \
        --aptopt="$aptopts" "$suite" "$tarball.part" "$sources"
    mv "$tarball.part" "$tarball"
}

remove_root() {
    # The namespace took its mounts with it; never delete through one that is somehow left.
    if findmnt -rno TARGET | grep -q "^$rootfs"; then
        echo "mounts left under $rootfs, not removing it" >&2
        return
    fi
    rm -rf --one-file-system "$rootfs"
}

unpack_root() {
    if [ -n "${3:-}" ]; then
        rootfs=$3
        remove_root
        mkdir "$rootfs"
    else
        rootfs=$(mktemp -d "$2/root.XXXXXX")
    fi
    trap remove_root EXIT
    tar -C "$rootfs" -xf "$1"
}

# Of /dev only null, zero, urandom, a new devpts instance and shm: none of this machine's serial
# devices.
mount_minimal_system() {
    local root=$1 node
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
    for node in null zero urandom; do
        touch "$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
}
