#!/usr/bin/env bash
# The Windows kit (the unzipped zip) as its users take it, for one architecture, under Wine:
#   - a C and a C++ host compiled by clang-cl and linked by lld-link against the kit's
#     ZelvoDll.lib, with no C runtime and no SDK (on x86 with /safeseh: every input must be
#     SAFESEH-compatible);
#   - a C++ host of the wrapper built by CMake with mingw-w64 through the kit's CMake package;
#   each run beside the kit's DLL against the simulator behind COM1.
# Called by run-wine-tests.sh, which maps COM1 and exports WINEPREFIX.
#   test-windows-kit.sh NATIVE_BUILD_DIR KIT_DIR x64|x86 WORK_DIR COM1_LINK
set -uo pipefail
native=$1 kit=$2 arch=$3 dir=$4 link=$5
here=$(dirname "$(realpath "$0")")
mkdir -p "$dir"
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null' EXIT

case $arch in
    x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 kill_at="" safeseh=""
         toolchain=mingw-x86_64.cmake k32="ExitProcess GetStdHandle WriteFile" ;;
    x86) target=i686-pc-windows-msvc machine=i386 kill_at=-k safeseh=/safeseh
         toolchain=mingw-i686.cmake k32="ExitProcess@4 GetStdHandle@4 WriteFile@20" ;;
    *) echo "no architecture $arch" >&2; exit 2 ;;
esac
clang_cl=$(command -v clang-cl || command -v clang-cl-14)
failed=0
fail() { echo "FAILED $arch: $*"; failed=1; }

# The host's three kernel32 calls, from an import library of their own (no SDK here).
printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$dir/kernel32.def"
printf '    %s\n' $k32 >>"$dir/kernel32.def"
llvm-dlltool -m "$machine" $kill_at -d "$dir/kernel32.def" -l "$dir/kernel32.lib" ||
    fail "kernel32.lib"

hosts=()
for lang in C:/TC CXX:/TP; do
    name=crt_free_${lang%%:*}
    # "--" before the source: clang-cl takes a path that starts with / for an option.
    if "$clang_cl" --target="$target" /nologo /X /c "${lang#*:}" /O2 /GS- /W4 /WX \
           /I"$kit/include" /Fo"$dir/$name.obj" -- "$here/crt_free_host.c" &&
       lld-link /nologo /entry:start /subsystem:console /nodefaultlib $safeseh \
           /out:"$dir/$name.exe" "$dir/$name.obj" "$kit/$arch/lib/ZelvoDll.lib" "$dir/kernel32.lib"
    then
        hosts+=("$name.exe")
    else
        fail "clang-cl/lld-link build of the ${lang%%:*} host"
    fi
done

# find_package(ZelvoDll) from the kit's folder, at the compiler's default C++ standard.
if cmake -S "$here/../package/cxx_host" -B "$dir/cmake-host" -G Ninja \
         -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/$toolchain" -DCMAKE_PREFIX_PATH="$kit" \
         -DCMAKE_BUILD_TYPE=Release >"$dir/cmake.log" 2>&1 &&
   cmake --build "$dir/cmake-host" >>"$dir/cmake.log" 2>&1; then
    cp "$dir/cmake-host/cxx_host.exe" "$dir/"
    hosts+=("cxx_host.exe COM1")
else
    cat "$dir/cmake.log"; fail "CMake (mingw) build through the kit's package"
fi

cp "$kit/$arch/bin/ZelvoDll.dll" "$dir/"
rm -f "$link"
"$native/tools/zelvo-sim" --link "$link" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
for host in "${hosts[@]}"; do
    # Output to a file, not a pipe: Wine's services inherit and hold pipes open.
    (cd "$dir" && timeout 60 wine $host >"$dir/out.txt" 2>&1 </dev/null)
    status=$?
    out=$(tr -d '\r' <"$dir/out.txt")
    case $host in
        crt_free_*) expected="crt-free host: all passed" ;;
        cxx_host*) expected="ZELVO-SIM 1.0.0" ;;
    esac
    if [ "$status" -eq 0 ] && grep -qF "$expected" <<<"$out"; then
        echo "$arch: ${host%% *}: ok"
    else
        printf '%s\n' "$out"; fail "${host%% *} exited $status"
    fi
done
exit $failed
