#!/usr/bin/env bash
# Builds a wheel of the Python bindings with the library inside, with PEP 517 tooling and
# offline (Debian's python3-build, setuptools and wheel; no build isolation).
#   make-python-wheel.sh LIBRARY OUT_DIR [PLATFORM]
# LIBRARY: libZelvoDll.so.1, or ZelvoDll.dll with PLATFORM win_amd64 or win32. The Linux wheel's
# tag is manylinux_2_NN_<arch>, NN the newest glibc symbol version the library needs (it needs
# nothing else but the C library), <arch> the library's (x86_64, aarch64, armv7l). Prints the
# wheel's path.
set -euo pipefail
library=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
platform=${3:-}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../bindings/python/zelvo" "$here/../bindings/python/pyproject.toml" \
      "$here/../bindings/python/setup.py" "$here/../bindings/python/README.md" \
      "$here/../LICENSE" "$work/"
find "$work" -name __pycache__ -prune -exec rm -rf {} +
root=$here/..
# shellcheck source=project_builds.sh
. "$here/project_builds.sh"
printf '"""The version of this package: the library it carries."""\n\n__version__ = "%s"\n' \
    "$(project_version)" >"$work/zelvo/_version.py"
case $(basename "$library") in
    *.dll) cp "$library" "$work/zelvo/ZelvoDll.dll" ;;
    *) # The library's own architecture (a cross build's is not this machine's), its strip
       # program and its name in the tag.
       case $(readelf -h "$library" | sed -n 's/^ *Machine: *//p') in
           *X86-64*) arch=x86_64 strip=strip ;;
           AArch64) arch=aarch64 strip=aarch64-linux-gnu-strip ;;
           ARM) arch=armv7l strip=arm-linux-gnueabihf-strip ;;
           *) echo "$library: no wheel tag known for its architecture" >&2; exit 1 ;;
       esac
       cp "$library" "$work/zelvo/libZelvoDll.so.1"
       "$strip" --strip-unneeded "$work/zelvo/libZelvoDll.so.1"
       if [ -z "$platform" ]; then
           glibc=$(objdump -T "$library" | grep -o 'GLIBC_2\.[0-9]*' | sort -uV | tail -n 1)
           [ -n "$glibc" ] || { echo "no glibc symbol versions in $library" >&2; exit 1; }
           platform=manylinux_2_${glibc#GLIBC_2.}_$arch
       fi ;;
esac
(cd "$work" && ZELVO_WHEEL_PLATFORM=$platform /usr/bin/python3 -m build --wheel --no-isolation \
     --outdir "$out" . >"$work/build.log" 2>&1) || { cat "$work/build.log" >&2; echo "wheel build failed" >&2; exit 1; }
ls -t "$out"/zelvo-*-"$platform".whl | head -n 1
