#!/usr/bin/env bash
# Zips both Windows builds: x64/ and x86/ each with ZelvoDll.dll, zelvo.exe, the import library
# and .def; include/ZelvoDll.h with the C++ wrapper include/zelvo/port.hpp, README-windows.txt,
# the changelog and the licence.     make-windows-zip.sh WIN64_BUILD WIN32_BUILD OUT_DIR
set -euo pipefail
win64=$(realpath "$1") win32=$(realpath "$2")
mkdir -p "$3"
out=$(realpath "$3")
version=$(sed -n 's/^project(ZelvoDll VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
name=ZelvoDll-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for pair in "x64:$win64" "x86:$win32"; do
    arch=${pair%%:*} build=${pair#*:}
    cmake --install "$build" --prefix "$stage/$name/$arch" --strip >/dev/null
done
mkdir -p "$stage/$name/include"
mv "$stage/$name/x64/include/ZelvoDll.h" "$stage/$name/x64/include/zelvo" "$stage/$name/include/"
rm -rf "$stage/$name"/x*/include "$stage/$name"/x*/lib/cmake
cp "$(dirname "$0")/README-windows.txt" "$(dirname "$0")/../CHANGELOG.md" "$(dirname "$0")/../LICENSE" \
   "$stage/$name/"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "$out/$name.zip"
