#!/usr/bin/env bash
# Installs what the tests need (Debian), builds everything and runs every test:
# the Linux library, the Windows DLLs under Wine, the tools and bindings, packaging,
# sanitizers, valgrind, fuzzing and the soak. Closes with "suite: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${ZELVO_OUT:-$root/out}
jobs=$(nproc)
builds=$out
# shellcheck source=../packaging/project_builds.sh
. "$root/packaging/project_builds.sh"  # project_version, wheel_listing

# ---- set-up (scripts/setup.sh) ----------------------------------------------------------------
#   test.sh                 set-up, then every stage
#   test.sh --setup-only    set-up only (the same as bash scripts/setup.sh)
#   test.sh STAGE...        set-up, then the named stages (keys below, e.g. "linux debian")
setup_only=0 selected=()
for arg in "$@"; do
    case $arg in
        --setup-only) setup_only=1 ;;
        -*) echo "usage: test.sh [--setup-only] [STAGE...]" >&2; exit 2 ;;
        *) selected+=("$arg") ;;
    esac
done

bash "$root/scripts/setup.sh" || exit 1
[ "$setup_only" -eq 1 ] && exit 0

# ---- stages -------------------------------------------------------------------------------
# Every stage's output is kept in out/logs/KEY.log as well: the suite closes with the last lines
# of each stage that failed, where a reader of only the end of a long run sees them.
logs=$out/logs
mkdir -p "$logs"
passed=0 failed=0 failures=() failed_logs=()
counted() {  # NAME STATUS SECONDS HOW LOG: a stage's result line, counted
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1)); echo "==== $1: ok ($3 s${4:+, $4})"
    else
        failed=$((failed + 1)); failures+=("$1"); failed_logs+=("$5"); echo "==== $1: FAILED ($3 s${4:+, $4})"
    fi
}

# The machine's UUCP lock files (LCK..NAME, LCK.MAJOR.MINOR) that name no live process, one a
# line: what a host that ended without closing its ports leaves behind.
stale_lock_files() {
    local file pid
    for file in /var/lock/LCK.*; do
        [ -f "$file" ] || continue
        read -r pid <"$file" 2>/dev/null || pid=
        if [[ ! $pid =~ ^[0-9]+$ ]] || [ ! -d "/proc/$pid" ]; then  # another user's too
            echo "$file"
        fi
    done | sort
}

stage() {  # NAME KEY FUNCTION
    local name=$1 log=$logs/$2.log start=$SECONDS status=0 before left
    before=$(stale_lock_files)
    echo; echo "==== $name"
    "$3" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    # A stale lock a stage leaves under a pseudo-terminal's number is found by a later stage's
    # pseudo-terminal of that number: the stage that left it fails, and the lock goes.
    left=$(comm -13 <(echo "$before") <(stale_lock_files))
    if [ -n "$left" ]; then
        echo "left $(wc -l <<<"$left") stale lock files in /var/lock, removed:" \
            "$(head -n 5 <<<"$left" | tr '\n' ' ')" | tee -a "$log"
        xargs rm -f <<<"$left"
        status=1
    fi
    counted "$name" "$status" "$((SECONDS - start))" "" "$log"
}

configure_and_build() {  # DIR [cmake args...]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

cross_build() {  # ARCH (arm64, armhf): the Release build in out/ARCH, with its toolchain file
    local triplet
    triplet=$(dpkg-architecture -a"$1" -qDEB_HOST_GNU_TYPE 2>/dev/null) &&
        configure_and_build "$out/$1" -DCMAKE_BUILD_TYPE=Release "$strict" \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake"
}

format_check() {
    # The code's format, and that no include runs back up a layer (the map is CONTRIBUTING's).
    git -C "$root" ls-files '*.c' '*.cpp' '*.h' '*.hpp' | (cd "$root" && xargs clang-format --dry-run --Werror) &&
        /usr/bin/python3 "$root/scripts/check-layers.py" "$root"
}

# The project's own builds treat warnings as errors; users' and packagers' builds do not.
strict=-DZELVO_WARNINGS_AS_ERRORS=ON

# The configuration users build (Release), with GCC, tests included: what most stages read.
# Each stage that reads it builds it first (a no-op when it is fresh), so any stage runs alone.
linux_build() { configure_and_build "$out/linux" -DCMAKE_BUILD_TYPE=Release "$strict"; }

linux_tests() {
    linux_build &&
        ctest --test-dir "$out/linux" -j "$jobs" --output-on-failure
}

clang_build() {
    # The same Release build with Clang, tests included; the tests run in the GCC build.
    CC=clang CXX=clang++ configure_and_build "$out/clang" -DCMAKE_BUILD_TYPE=Release "$strict"
}

debian11_root() {
    # The library (glibc 2.31) and the wheel (Python 3.9) on a new minimal Debian 11 root, the
    # tools built and run there, and the arm64 builds' library and wheel on arm64 Debian 11
    # under qemu-user.
    linux_build && cross_build arm64 &&
        "$root/tests/old_glibc/run-debian11.sh" "$out/linux" "$out/debian11" "$out/arm64"
}

# Both README commands on a new minimal Debian 12 root, as a newcomer meets them: the demo and
# the set-up (which measure nothing, so they run beside other stages), then the stages there.
fresh_root() {
    "$root/tests/fresh/run-fresh-machine.sh" "$out/fresh" --prepare &&
        echo "$run_id" >"$out/fresh/prepared/prepared-by"
}

fresh_root_of_this_run() { [ "$(cat "$out/fresh/prepared/prepared-by" 2>/dev/null)" = "$run_id" ]; }

fresh_machine() {
    if fresh_root_of_this_run; then
        "$root/tests/fresh/run-fresh-machine.sh" "$out/fresh" --tests
    else
        "$root/tests/fresh/run-fresh-machine.sh" "$out/fresh"
    fi
}

windows_builds() {
    configure_and_build "$out/win64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release "$strict" &&
    configure_and_build "$out/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release "$strict"
}

windows_tests() {
    linux_build && windows_builds &&
    "$root/tests/wine/check-dll.sh" "$out/win64/src/ZelvoDll.dll" "$(project_version)" &&
    "$root/tests/wine/check-dll.sh" "$out/win32/src/ZelvoDll.dll" "$(project_version)" &&
    windows_zip &&
    "$root/tests/wine/run-wine-tests.sh" "$out/linux" "$out/win64" "$out/win32" "$out/kit" &&
    windows_wheels
}

windows_zip() {
    # The kit is checked as a Windows developer unzips it; the Wine stage then builds and runs
    # hosts from the unzipped copy.
    local zip
    zip=$("$root/packaging/make-windows-zip.sh" "$out/win64" "$out/win32" "$out/packages") &&
    rm -rf "$out/kit" && mkdir -p "$out/kit" && unzip -q "$zip" -d "$out/kit" &&
    "$root/tests/wine/check-kit.sh" "$out/kit"/ZelvoDll-*-windows "$root" &&
    mv "$out/kit"/ZelvoDll-*-windows "$out/kit.tmp" && rm -rf "$out/kit" && mv "$out/kit.tmp" "$out/kit" &&
    echo "windows package: $zip"
}

windows_wheels() {
    # The Python wheels for Windows, each with its DLL inside.
    local wheel listing
    for pair in "win_amd64:$out/win64" "win32:$out/win32"; do
        wheel=$("$root/packaging/make-python-wheel.sh" "${pair#*:}/src/ZelvoDll.dll" \
                "$out/packages" "${pair%%:*}") &&
        listing=$(unzip -Z1 "$wheel" | sort | xargs) &&
        [ "$listing" = "$(wheel_listing ZelvoDll.dll)" ] &&
        [ "$(basename "$wheel")" = "zelvo-$(project_version)-py3-none-${pair%%:*}.whl" ] &&
        unzip -p "$wheel" "zelvo-$(project_version).dist-info/WHEEL" | grep -qx "Tag: py3-none-${pair%%:*}" ||
            { echo "bad wheel $wheel: $listing"; return 1; }
        echo "windows wheel: $wheel"
    done
}

asan_build() {
    configure_and_build "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON "$strict" \
        -DZELVO_SOAK_EXCHANGES=1000
}

tsan_build() {
    CC=clang CXX=clang++ configure_and_build "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZELVO_SANITIZE_THREAD=ON "$strict" -DZELVO_SOAK_EXCHANGES=1000
}

sanitizer_tests() {
    # The Python bindings and the C# host load the library into an uninstrumented runtime, and
    # the package test and the documents' samples link plain hosts against it: they run in the
    # plain build only, but for the bindings' tests once more with the sanitizer runtimes
    # preloaded (sanitized_ctypes_host).
    # The soak runs at full size in the plain build; here a short one checks the same paths.
    asan_build &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$out/asan" -j "$jobs" --output-on-failure \
            -E '^(python_bindings|python_wheel_install|csharp_host|pascal_host|package_install_and_use|documents_samples_run_as_written)$'
}

thread_sanitizer_tests() {
    # Every threaded path (handles from many threads, ZelvoExchangeAll, closes from another
    # thread, the trace, fork) under ThreadSanitizer: a race or a lock-order inversion fails the
    # test that ran into it. The hosts that load the library into another runtime stay out, as
    # in the ASan stage.
    tsan_build &&
        TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 \
        ctest --test-dir "$out/tsan" -j "$jobs" --output-on-failure \
            -E '^(python_bindings|python_wheel_install|csharp_host|pascal_host|package_install_and_use|documents_samples_run_as_written)$'
}

guest_tests() {
    # The library on real kernel drivers (a 16550 UART and an FTDI USB adapter) in a QEMU guest.
    linux_build && "$root/tests/guest/run-guest-tests.sh" "$out/linux"
}

arm64_guest_tests() {
    # The same checks on arm64: QEMU's virt machine, its PL011 UART and the FTDI adapters, with
    # the arm64 build's programs in the guest and the native build's device on the host.
    linux_build && cross_build arm64 &&
        "$root/tests/guest/run-guest-tests.sh" "$out/linux" "$out/arm64"
}

valgrind_tests() { linux_build && "$root/tests/run-valgrind.sh" "$out/linux"; }

fuzz_tests() {
    CC=clang CXX=clang++ configure_and_build "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$strict" \
        -DZELVO_BUILD_FUZZERS=ON -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_TOOLS=OFF &&
        "$root/fuzz/run-fuzzers.sh" "$out/fuzz" "${ZELVO_FUZZ_SECONDS:-30}"
}

debian_packages() {
    # libzelvodll1, libzelvodll-dev and zelvo-tools: built, lintian-checked, used unpacked.
    "$root/tests/package/test-debian.sh" "$out/packages"
}

node_package() {
    # The npm package, built from the Linux and Windows builds, installed with npm into a new
    # folder and tested there.
    local tarball
    linux_build &&
    tarball=$("$root/packaging/make-node-package.sh" "$out/packages" "$out") &&
        echo "node package: $tarball" &&
        "$root/tests/node/run-node-tests.sh" "$tarball" "$out/linux"
}

dotnet_package() {
    # The .NET assembly and the NuGet package around it, checked as a zip, and its assembly used
    # by a C# host on mono.
    local package
    linux_build &&
    package=$("$root/packaging/make-dotnet-package.sh" "$out/packages" "$out") &&
        echo "nuget package: $package" &&
        "$root/tests/dotnet/test-nuget-package.sh" "$package" "$out/linux"
}

arm_builds() {
    # arm64 and armhf: cross-built with the project's toolchain files, the tests run under
    # qemu-user, the three Debian packages and the wheel of each built and used as their users
    # use them. The packages and wheels are left in out/packages.
    local arch wheel
    for arch in arm64 armhf; do
        echo "== $arch"
        cross_build "$arch" &&
            ctest --test-dir "$out/$arch" -j "$jobs" --output-on-failure &&
            "$root/tests/package/test-debian.sh" "$out/packages" "$arch" &&
            wheel=$("$root/packaging/make-python-wheel.sh" "$out/$arch/src/libZelvoDll.so.1" \
                    "$out/packages") &&
            # Its tag says the library needs glibc 2.17 at most.
            [[ $(basename "$wheel") == zelvo-$(project_version)-py3-none-manylinux_2_17_*.whl ]] &&
            echo "$arch wheel: $(basename "$wheel")" &&
            "$root/tests/arm/check-wheel.sh" "$wheel" "$arch" "$out/arm-python" || return 1
    done
}

# The builds that stages run alone read, made side by side with the other side-by-side stages
# (each of those stages still builds what it reads: a no-op then). arm64 is debian11's.
side_builds() {
    asan_build && tsan_build && windows_builds && cross_build armhf
}

bench_smoke() {
    # Only that the benchmarks run end to end; they assert no timing.
    linux_build &&
    /usr/bin/python3 "$root/bench/run.py" --build "$out/linux" --quick &&
    /usr/bin/python3 "$root/bench/fleet.py" --build "$out/linux" --quick &&
    /usr/bin/python3 "$root/bench/fleet.py" --build "$out/linux" --compare-with "$out/linux" \
        --sizes 16 --rounds 2 --turns 1 &&
    /usr/bin/python3 "$root/bench/timeline.py" --build "$out/linux" --sizes 1000 --runs 1
}

# "side": the stage neither measures time nor uses what the machine has one of (the lock folder,
# root ser2net, network namespaces, the guests' ports, a build another stage writes): the stages
# so marked run side by side, each with its own folders and log, where the first of them comes,
# and their logs are shown in order once all have ended. The others run alone, one after another.
# ZELVO_ONE_AT_A_TIME=1 runs every stage alone.
# key      runs   name                                      function
stages=(
  "format    alone  format and layers                         format_check"
  "linux     alone  linux library (GCC, Release)              linux_tests"
  "clang     side   linux library (Clang, Release)            clang_build"
  "debian    side   debian packages                           debian_packages"
  "fuzz      side   fuzzing                                   fuzz_tests"
  "debian11  side   library, wheel and tools on Debian 11 (and arm64) debian11_root"
  "freshroot side   a fresh Debian 12 root: demo and set-up   fresh_root"
  "builds    side   the sanitizer, Windows and armhf builds   side_builds"
  "guest     alone  real serial drivers (QEMU guest)          guest_tests"
  "windows   alone  windows DLLs under wine                   windows_tests"
  "node      alone  node.js package (npm)                     node_package"
  "dotnet    alone  .NET assembly and NuGet package           dotnet_package"
  "asan      alone  sanitizers (ASan, UBSan)                  sanitizer_tests"
  "tsan      alone  ThreadSanitizer                           thread_sanitizer_tests"
  "valgrind  alone  valgrind memcheck                         valgrind_tests"
  "bench     alone  benchmark runs (no timing asserted)       bench_smoke"
  "arm       alone  ARM builds (arm64, armhf) under qemu-user  arm_builds"
  "armguest  alone  real serial drivers (QEMU arm64 guest)    arm64_guest_tests"
  "fresh     alone  a fresh Debian 12 machine: the stages there fresh_machine"
)
for key in "${selected[@]}"; do
    printf '%s\n' "${stages[@]}" | grep -q "^$key " || { echo "no stage '$key'" >&2; exit 2; }
done
run_id="$$-$(date +%s)"
# The chosen stages' lines, in the table's order: side those that run side by side; order the
# others, with "side by side" where the first of those comes.
order=() side=()
for line in "${stages[@]}"; do
    read -r key runs _ <<<"$line"
    if [ ${#selected[@]} -eq 0 ] || [[ " ${selected[*]} " == *" $key "* ]]; then
        if [ "$runs" = side ] && [ "${ZELVO_ONE_AT_A_TIME:-0}" != 1 ]; then
            side+=("$line")
            [ ${#side[@]} -eq 1 ] && order+=("side by side")  # where the first of them comes
        else
            order+=("$line")
        fi
    fi
done

stage_of() {  # LINE: sets key, name and fn
    local rest
    read -r key _ rest <<<"$1"
    fn=${rest##* } name=$(sed 's/ *[^ ]*$//' <<<"$rest")
}

# The side-by-side stages: each in the background with its output in out/logs/KEY.log, then
# each log and result in order, counted as the stages alone are.
side_by_side() {
    local line keys=() pids=() status seconds
    for line in "${side[@]}"; do
        stage_of "$line"
        keys+=("$key")
        rm -f "$logs/$key.log" "$logs/$key.status"
        (
            start=$SECONDS
            "$fn" >"$logs/$key.log" 2>&1
            echo "$? $((SECONDS - start))" >"$logs/$key.status"
        ) </dev/null &
        pids+=("$!")
    done
    echo; echo "==== side by side: ${keys[*]} (their logs follow when all have ended)"
    wait "${pids[@]}"
    for line in "${side[@]}"; do
        stage_of "$line"
        echo; echo "==== $name"
        cat "$logs/$key.log"
        read -r status seconds <"$logs/$key.status" 2>/dev/null || status=1 seconds=?
        counted "$name" "$status" "$seconds" "side by side" "$logs/$key.log"
    done
}

for line in "${order[@]}"; do
    if [ "$line" = "side by side" ]; then
        side_by_side
    else
        stage_of "$line"
        stage "$name" "$key" "$fn"
    fi
done

# A root the set-up prepared for a fresh-machine stage that did not run is not kept (it is large).
if fresh_root_of_this_run; then
    "$root/tests/fresh/run-fresh-machine.sh" "$out/fresh" --discard
fi

for i in "${!failures[@]}"; do
    echo; echo "---- the last lines of \"${failures[$i]}\" (all of them: ${failed_logs[$i]})"
    tail -n 40 "${failed_logs[$i]}"
done
echo
for f in "${failures[@]}"; do echo "failed stage: $f"; done
echo "suite: $passed passed, $failed failed ($SECONDS s)"
[ "$failed" -eq 0 ]
