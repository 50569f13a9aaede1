#!/usr/bin/env bash
# Zips both Windows builds as the Windows kit:
#   x64/ and x86/     bin/ZelvoDll.dll and zelvo.exe; lib/ZelvoDll.lib (MSVC-style linkers),
#                     lib/ZelvoDll.dll.a (mingw) and lib/ZelvoDll.def they were made from
#   include/          ZelvoDll.h and the C++20 wrapper zelvo/port.hpp
#   bindings/         Zelvo.cs, Zelvo.bas, Zelvo.pas: source files to add to a project
#   dotnet/           Zelvo.dll, the assembly built from Zelvo.cs (AnyCPU), and its Zelvo.xml
#   cmake/            the CMake package (find_package(ZelvoDll), MSVC and mingw)
#   README-windows.txt, LICENSE (CR LF, for Notepad) and CHANGELOG.md
#     make-windows-zip.sh WIN64_BUILD WIN32_BUILD OUT_DIR
set -euo pipefail
here=$(dirname "$(realpath "$0")")
win64=$(realpath "$1") win32=$(realpath "$2")
mkdir -p "$3"
out=$(realpath "$3")
root=$here/..
# shellcheck source=project_builds.sh
. "$here/project_builds.sh"
version=$(project_version)
name=ZelvoDll-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
kit=$stage/$name
for pair in "x64:$win64" "x86:$win32"; do
    arch=${pair%%:*} build=${pair#*:}
    cmake --install "$build" --prefix "$kit/$arch" --strip >/dev/null
done
mkdir -p "$kit/include" "$kit/bindings" "$kit/cmake"
mv "$kit/x64/include/ZelvoDll.h" "$kit/x64/include/zelvo" "$kit/include/"
# The builds' own CMake exports describe one toolchain's import library; the kit's package
# serves both.
rm -rf "$kit"/x*/include "$kit"/x*/lib/cmake
cp "$root/bindings/dotnet/Zelvo.cs" "$root/bindings/vba/Zelvo.bas" "$root/bindings/pascal/Zelvo.pas" "$kit/bindings/"
"$here/dotnet/build-assembly.sh" "$kit/dotnet"
cp "$here/windows/ZelvoDllConfig.cmake" "$kit/cmake/"
cat >"$stage/version-file.cmake" <<'CMAKE'
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${OUT} VERSION ${VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
CMAKE
cmake -DVERSION="$version" -DOUT="$kit/cmake/ZelvoDllConfigVersion.cmake" -P "$stage/version-file.cmake"
for text in "$here/windows/README-windows.txt" "$here/../LICENSE"; do
    sed "s/@VERSION@/$version/g; s/\r*\$/\r/" "$text" >"$kit/$(basename "$text")"
done
cp "$here/../CHANGELOG.md" "$kit/"
rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "$out/$name.zip"
