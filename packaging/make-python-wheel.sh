#!/usr/bin/env bash
# Builds a wheel of the Python bindings with the library inside, offline (Debian's setuptools and
# wheel, no build isolation).
#   make-python-wheel.sh LIBRARY OUT_DIR [PLATFORM]
# LIBRARY: libZelvoDll.so.1 (PLATFORM defaults to the build machine's) or ZelvoDll.dll (PLATFORM
# win_amd64 or win32). Prints the wheel's path.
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
case $(basename "$library") in
    *.dll) cp "$library" "$work/zelvo/ZelvoDll.dll" ;;
    *) cp "$library" "$work/zelvo/libZelvoDll.so.1"
       strip --strip-unneeded "$work/zelvo/libZelvoDll.so.1" ;;
esac
(cd "$work" && /usr/bin/python3 setup.py -q bdist_wheel ${platform:+--plat-name "$platform"} \
    --dist-dir "$out" >/dev/null 2>&1) || { echo "wheel build failed" >&2; exit 1; }
ls -t "$out"/zelvo-*${platform:-}*.whl | head -n 1
