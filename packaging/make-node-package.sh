#!/usr/bin/env bash
# Builds the Node.js package, out of the sources in bindings/node with the libraries inside
# (prebuilds/linux-x64/libZelvoDll.so, prebuilds/win32-x64/ZelvoDll.dll,
# prebuilds/win32-ia32/ZelvoDll.dll), as npm pack lays it out. Prints the tarball's path.
#   make-node-package.sh OUT_DIR [BUILD_DIR]
# BUILD_DIR holds the builds linux/, win64/ and win32/ (the test command's out/); any that is
# missing is built there first (Release; the DLLs with Debian's mingw-w64).
set -euo pipefail
mkdir -p "$1"
out=$(realpath "$1")
root=$(realpath "$(dirname "$0")/..")
builds=$(realpath -m "${2:-$root/out}")
version=$(sed -n 's/^project(ZelvoDll VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library_of() {  # BUILD TOOLCHAIN FILE
    local build=$builds/$1
    if [ ! -f "$build/src/$3" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            ${2:+-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake"} >/dev/null &&
            cmake --build "$build" --target ZelvoDll >/dev/null
    fi
    echo "$build/src/$3"
}
linux=$(library_of linux "" libZelvoDll.so.1)
win64=$(library_of win64 mingw-x86_64 ZelvoDll.dll)
win32=$(library_of win32 mingw-i686 ZelvoDll.dll)

package=$work/zelvo
mkdir -p "$package"/prebuilds/{linux-x64,win32-x64,win32-ia32}
cp -r "$root/bindings/node/"{index.js,index.mjs,index.d.ts,lib,README.md,package.json} "$package/"
cp "$root/LICENSE" "$package/"
cp "$linux" "$package/prebuilds/linux-x64/libZelvoDll.so"
strip --strip-unneeded "$package/prebuilds/linux-x64/libZelvoDll.so"
cp "$win64" "$package/prebuilds/win32-x64/ZelvoDll.dll"
cp "$win32" "$package/prebuilds/win32-ia32/ZelvoDll.dll"
(cd "$package" && npm pkg set version="$version" >/dev/null &&
    npm pack --silent --pack-destination "$out" >/dev/null)
echo "$out/zelvo-$version.tgz"
