# Shared by the packaging scripts that carry the libraries of several builds: the project's
# version (CMake's project version, the one source) and each build's library, built first where
# it is missing. Sourced; expects $root (the checkout) and $builds (where the builds live).
#   project_version             prints the version
#   built_library BUILD TC FILE prints BUILD's src/FILE, built with toolchain TC ("" native)
#   libraries_of_every_build    sets $version, $linux, $win64 and $win32 (or exits)
#   wheel_listing LIBRARY       prints the files a wheel carrying LIBRARY holds, sorted, one line

project_version() {
    sed -n 's/^project(ZelvoDll VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

wheel_listing() {  # LIBRARY: the file name the wheel carries the library by
    local version info
    version=$(project_version)
    info=zelvo-$version.dist-info
    {
        printf '%s\n' "$info/LICENSE" "$info/METADATA" "$info/RECORD" "$info/WHEEL" \
            "$info/top_level.txt" "zelvo/$1" zelvo/_version.py
        (cd "$root/bindings/python" && find zelvo -name __pycache__ -prune -o -type f -print)
    } | LC_ALL=C sort | xargs
}

built_library() {  # BUILD TOOLCHAIN FILE: builds BUILD's library (a no-op when it is fresh)
    # and prints the path of its src/FILE; the build's own output goes to stderr.
    local build=$builds/$1
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            ${2:+-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake"} >&2 || return 1
    fi
    cmake --build "$build" --target ZelvoDll >&2 || return 1
    echo "$build/src/$3"
}

libraries_of_every_build() {
    version=$(project_version)
    [ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
    linux=$(built_library linux "" libZelvoDll.so.1) &&
        win64=$(built_library win64 mingw-x86_64 ZelvoDll.dll) &&
        win32=$(built_library win32 mingw-i686 ZelvoDll.dll) || exit 1
}
