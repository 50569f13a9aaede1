#!/usr/bin/env bash
# Builds the Node.js package, out of the sources in bindings/node with the libraries inside
# (prebuilds/linux-x64/libZelvoDll.so, prebuilds/win32-x64/ZelvoDll.dll,
# prebuilds/win32-ia32/ZelvoDll.dll), as npm pack lays it out. Prints the tarball's path.
#   make-node-package.sh [OUT_DIR [BUILD_DIR]]
# OUT_DIR defaults to out/packages. BUILD_DIR holds the builds linux/, win64/ and win32/ (the test command's out/); any that is
# missing is built there first (Release; the DLLs with Debian's mingw-w64).
set -euo pipefail
root=$(realpath "$(dirname "$0")/..")
out=${1:-$root/out/packages}
mkdir -p "$out"
out=$(realpath "$out")
builds=$(realpath -m "${2:-$root/out}")
# shellcheck source=packaging/project_builds.sh
. "$root/packaging/project_builds.sh"
libraries_of_every_build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
