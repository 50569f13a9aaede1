#!/usr/bin/env bash
# The README's two commands as a newcomer meets them: on a new minimal Debian 12 root (minbase,
# git, ca-certificates, sudo), from a clone of this checkout.
#   1. bash scripts/demo.sh must print the simulated session;
#   2. bash scripts/test.sh --setup-only must install what the stages need: it ends by checking
#      that every program of scripts/setup-packages.txt (what any stage runs) is present, and
#      fails when one is not. The stages that lean most on installed packages must then pass
#      there: the Linux library built and tested, and the Debian packages.
#   run-fresh-machine.sh WORK_DIR [--prepare | --tests | --discard]
# --prepare stops after the set-up and keeps the root (WORK_DIR/prepared); --tests runs the
# stages in the root --prepare kept, then removes it; --discard removes it unused. The set-up contends with nothing that
# measures time, so the test command runs it beside other stages, and the stages alone.
#
# The root is made by mmdebstrap from the sources and Acquire settings apt uses here, and kept
# as a tarball in WORK_DIR, so later runs unpack it in seconds. It runs under chroot in its own
# mount and PID namespaces: when the run ends, however it ends, its mounts and its processes end
# with it. Its /dev holds null, zero, urandom, a new devpts instance and nothing else: none of
# this machine's serial devices. This machine's apt archive is lent to it as a download cache.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "the fresh-machine stage needs root (chroot, mounts)" >&2; exit 1; }
here=$(dirname "$(realpath "$0")")
checkout=$(realpath "$here/../..")
mkdir -p "$1"
work=$(realpath "$1")
phase=${2:-all}
case $phase in
    all | --prepare | --tests | --discard) ;;
    *) echo "usage: run-fresh-machine.sh WORK_DIR [--prepare | --tests | --discard]" >&2; exit 2 ;;
esac
prepared=$work/prepared
suite=bookworm
tarball=$work/debian12-$suite-minbase.tar

# shellcheck source=../support/debian_root.sh
. "$checkout/tests/support/debian_root.sh"
sources=/etc/apt/sources.list.d/debian.sources
[ -s "$sources" ] || sources=/etc/apt/sources.list
if [ "$phase" = --discard ]; then
    rootfs=$prepared
    remove_root
    exit 0
elif [ "$phase" = --tests ]; then
    [ -e "$prepared/set-up-done" ] ||
        { echo "no root prepared in $prepared (run-fresh-machine.sh $1 --prepare)" >&2; exit 1; }
    rootfs=$prepared
    trap remove_root EXIT
else
    make_root_tarball "$tarball" "$suite" git,ca-certificates,sudo "$sources"
    unpack_root "$tarball" "$work" "$prepared"

    # The clone, with this working tree's changes laid over it, so what is tested is what is here.
    git clone -q "$checkout" "$rootfs/root/zelvodll"
    git -C "$checkout" ls-files -z --cached --others --exclude-standard |
        (cd "$checkout" && xargs -0 cp --parents -t "$rootfs/root/zelvodll" 2>/dev/null || true)
    cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
fi

# Inside the new namespaces: the root as a mount point of its own (Wine's namespace isolation
# needs one), its own /proc and /sys, a minimal /dev, then the commands under chroot.
unshare --mount --pid --fork --propagation private bash -euo pipefail -s "$rootfs" \
    "$checkout/tests/support/debian_root.sh" "$phase" <<'INSIDE'
root=$1 phase=$3
source "$2"
mount --bind "$root" "$root"
mount_minimal_system "$root"
mkdir -p "$root/var/cache/apt/archives"
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/zelvodll && $1"
}

if [ "$phase" != --tests ]; then
    echo "== fresh machine: bash scripts/demo.sh"
    start=$SECONDS
    demo=$(in_root "bash scripts/demo.sh" 2>&1) || { echo "$demo"; echo "demo.sh failed"; exit 1; }
    echo "$demo" | tail -n 12
    for reply in "ZELVO-SIM 1.0.0" "SET F=1234567 V=05 D=890" \
                 "host -> device  AA FA 03 01 02 03 04 05 06 07 05 03 08 09 00 0D 0A"; do
        grep -qF "$reply" <<<"$demo" || { echo "demo.sh did not show: $reply"; exit 1; }
    done
    echo "== demo.sh: ok ($((SECONDS - start)) s)"

    echo "== fresh machine: bash scripts/test.sh --setup-only"
    start=$SECONDS
    in_root "bash scripts/test.sh --setup-only" >"$root/setup.log" 2>&1 ||
        { tail -n 40 "$root/setup.log"; echo "test.sh --setup-only failed"; exit 1; }
    grep -q '^set-up: done' "$root/setup.log" ||
        { tail -n 40 "$root/setup.log"; echo "the set-up did not check its programs"; exit 1; }
    echo "== set-up: ok, every program present ($((SECONDS - start)) s): $(chroot "$root" dpkg-query -f '.\n' -W | wc -l) packages," \
         "$(cd "$root" && du -sxm --exclude=./var/cache/apt/archives . | cut -f1) MB on disk;" \
         "$(grep -h '^Need to get' "$root/setup.log" | tr '\n' ' ')"

    # Nothing the set-up installed is left running (ser2net above all), nor enabled for a boot.
    if grep -qx ser2net "$root"/proc/[0-9]*/comm 2>/dev/null; then
        echo "a ser2net is running after the set-up"; exit 1
    fi
    if compgen -G "$root/etc/systemd/system/*.wants/ser2net.service" >/dev/null ||
       compgen -G "$root/etc/rc[2-5].d/S*ser2net" >/dev/null; then
        echo "ser2net is enabled for the next boot after the set-up"; exit 1
    fi
    touch "$root/set-up-done"
fi

if [ "$phase" != --prepare ]; then
    echo "== fresh machine: bash scripts/test.sh linux debian"
    in_root "bash scripts/test.sh linux debian"
fi
INSIDE
if [ "$phase" = --prepare ]; then
    trap - EXIT  # kept for --tests
    echo "fresh machine: the demo and the set-up work on a new Debian 12 root (kept in $prepared)"
else
    echo "fresh machine: both README commands work on a new Debian 12 root"
fi
