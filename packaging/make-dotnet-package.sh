#!/usr/bin/env bash
# Builds the .NET assembly Zelvo.dll with its Zelvo.xml (dotnet/build-assembly.sh) and the NuGet
# package Zelvo.<version>.nupkg around it: lib/net462/, the native libraries in
# runtimes/{win-x64,win-x86,linux-x64}/native/, and build/Zelvo.targets for .NET Framework
# projects. Leaves Zelvo.dll, Zelvo.xml and the package in OUT_DIR and prints the package's path.
#   make-dotnet-package.sh [OUT_DIR [BUILD_DIR]]
# OUT_DIR and BUILD_DIR: as for make-node-package.sh.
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

"$root/packaging/dotnet/build-assembly.sh" "$work"
cp "$linux" "$work/libZelvoDll.so"
strip --strip-unneeded "$work/libZelvoDll.so"
commit=$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)
package=$out/Zelvo.$version.nupkg
/usr/bin/python3 "$root/packaging/dotnet/make_nupkg.py" "$package" Zelvo "$version" "$commit" \
    lib/net462/Zelvo.dll="$work/Zelvo.dll" lib/net462/Zelvo.xml="$work/Zelvo.xml" \
    build/Zelvo.targets="$root/packaging/dotnet/Zelvo.targets" \
    runtimes/win-x64/native/ZelvoDll.dll="$win64" runtimes/win-x86/native/ZelvoDll.dll="$win32" \
    runtimes/linux-x64/native/libZelvoDll.so="$work/libZelvoDll.so" \
    LICENSE.txt="$root/LICENSE"
cp "$work/Zelvo.dll" "$work/Zelvo.xml" "$out/"
echo "$package"
