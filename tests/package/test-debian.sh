#!/usr/bin/env bash
# Builds the Debian packages from a copy of the sources, checks them with lintian, unpacks them
# into a throw-away root and uses what they installed: the tools against the simulator, the
# manual pages, and hosts built against the development package (pkg-config, CMake, the
# packaged example).
#   test-debian.sh OUT_DIR [ARCH]    (the .deb files are left in OUT_DIR)
# With ARCH (arm64, armhf) the packages are cross-built as Debian cross-builds them
# (dpkg-buildpackage -a ARCH -Pcross) and what they install runs under qemu-user; the hosts are
# built with the architecture's cross compilers.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source_root=$(realpath "$here/../..")
mkdir -p "$1"
out=$(realpath "$1")
target=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-debian.XXXXXX")
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

# dpkg-buildpackage writes beside the source folder, so the build runs on a copy.
src=$work/zelvodll
mkdir -p "$src"
if git -C "$source_root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_root" ls-files -z --cached --others --exclude-standard |
        (cd "$source_root" && xargs -0 cp --parents -t "$src")
else
    tar -C "$source_root" --exclude=./out -cf - . | tar -C "$src" -xf -
fi
cross=() run=() cc=cc cxx=c++ cmake_root=()
if [ -n "$target" ]; then
    cross=(-a "$target" -Pcross)
    triplet=$(dpkg-architecture -a"$target" -qDEB_HOST_GNU_TYPE 2>/dev/null)
    # shellcheck source=../support/qemu_user.sh
    . "$source_root/tests/support/qemu_user.sh"
    qemu_user "$target"
    run=("${qemu_user_command[@]}")
    cc=$triplet-gcc cxx=$triplet-g++
    # The unpacked root is a sysroot to the cross toolchain: its /usr is searched inside it.
    cmake_root=(-DCMAKE_TOOLCHAIN_FILE="$source_root/cmake/$triplet.cmake" -DCMAKE_FIND_ROOT_PATH="$work/root")
fi
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage "${cross[@]}" -us -uc -b \
          >"$work/build.log" 2>&1); then
    tail -40 "$work/build.log"; exit 1
fi
arch=$(dpkg-architecture "${cross[@]:0:2}" -qDEB_HOST_ARCH 2>/dev/null)
multiarch=$(dpkg-architecture "${cross[@]:0:2}" -qDEB_HOST_MULTIARCH 2>/dev/null)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
# The package's upstream version is the project's (debian/changelog records it for dpkg).
project=$(root=$source_root; . "$source_root/packaging/project_builds.sh"; project_version)
[ "${version%%-*}" = "$project" ] ||
    { echo "debian/changelog is at $version, the project at $project"; exit 1; }
debs=()
for p in libzelvodll1 libzelvodll-dev zelvo-tools; do debs+=("$work/${p}_${version}_$arch.deb"); done

# lintian: every tag shown, the run fails on an error or a warning.
lintian --pedantic --fail-on error,warning "$work/zelvodll_${version}_$arch.changes"

# What dpkg will do on install: the library's ldconfig trigger, and dependencies worked out
# from the symbols file.
ctrl=$work/ctrl
dpkg-deb -e "${debs[0]}" "$ctrl"
grep -qx 'activate-noawait ldconfig' "$ctrl/triggers" || { echo "libzelvodll1: no ldconfig trigger"; exit 1; }
[ -s "$ctrl/symbols" ] || { echo "libzelvodll1: no symbols file"; exit 1; }
depends=$(dpkg-deb -f "${debs[2]}" Depends)
grep -q "libzelvodll1 (>= 1.2.0)" <<<"$depends" || { echo "zelvo-tools depends on: $depends"; exit 1; }

root=$work/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
dev_doc=usr/share/doc/libzelvodll-dev
for f in usr/bin/zelvo usr/bin/zelvo-sim usr/share/man/man1/zelvo.1.gz usr/share/man/man1/zelvo-sim.1.gz \
         usr/share/bash-completion/completions/zelvo "usr/lib/$multiarch/libZelvoDll.so.1" \
         usr/include/ZelvoDll.h usr/share/doc/libzelvodll1/copyright usr/share/man/man3/ZelvoDll.3.gz \
         "$dev_doc/README.md" "$dev_doc/docs/api.md" "$dev_doc/changelog.gz" \
         "$dev_doc/examples/zelvo-version.c"; do
    [ -e "$root/$f" ] || { echo "not installed: /$f"; exit 1; }
done
# The installed documents' links lead to what the packages installed, followed as the
# repository's are (a link from / is read in the unpacked root).
/usr/bin/python3 - "$root" "$dev_doc" "$source_root/tests/docs" <<'PY'
import pathlib, sys
sys.path.insert(0, sys.argv[3])
from run_samples import broken_links
root = pathlib.Path(sys.argv[1])
broken = [line for path in sorted((root / sys.argv[2]).rglob("*.md"))
          for line in broken_links(root, path)]
print("\n".join(broken) or "installed documents: every link resolves")
sys.exit(1 if broken else 0)
PY

# The manual pages read cleanly, each with the sections a reader looks for; ZelvoDll(3) names
# every export.
for page in man1/zelvo.1 man1/zelvo-sim.1 man3/ZelvoDll.3; do
    text=$(zcat "$root/usr/share/man/$page.gz")
    warnings=$(groff -man -ww -z <<<"$text" 2>&1) || true
    [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
    for section in NAME SYNOPSIS DESCRIPTION EXAMPLES "SEE ALSO"; do
        grep -q "^\.SH \"\?$section" <<<"$text" || { echo "$page has no $section"; exit 1; }
    done
done
man3=$(zcat "$root/usr/share/man/man3/ZelvoDll.3.gz")
grep -q "\"ZelvoDll $project\"" <<<"$(head -n 1 <<<"$man3")" ||
    { echo "ZelvoDll(3) does not state version $project"; exit 1; }
for name in $("$source_root/tests/export_names.sh" "$source_root"); do
    grep -q "$name(" <<<"$man3" || { echo "ZelvoDll(3) does not describe $name"; exit 1; }
done

# The installed tools, against each other.
coproc SIM { exec "${run[@]}" "$root/usr/bin/zelvo-sim"; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
[ "$("${run[@]}" "$root/usr/bin/zelvo" --port "$port" version)" = "ZELVO-SIM 1.0.0" ]
settings=$("${run[@]}" "$root/usr/bin/zelvo" --port "$port" --json settings)
grep -q "\"command\":\"settings\"" <<<"$settings" || { echo "zelvo --json settings gave: $settings"; exit 1; }

# Installed to /usr, the pkg-config file gives plain flags: the system folders need no -I or -L.
# (The target's own library folder is a system one, as the architecture's pkg-config has it.)
flags=$(PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig \
        PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/lib/$multiarch:/lib/$multiarch \
        pkg-config --cflags --libs zelvodll | xargs)
[ "$flags" = "-lZelvoDll" ] || { echo "pkg-config --cflags --libs zelvodll gives [$flags]"; exit 1; }
# The unpacked root stands in for /usr: a pkg-config host, the packaged example, and a CMake host
# of the C++ wrapper at the compiler's default standard (the package's target asks for C++20).
system_dirs=(-I"$root/usr/include" -L"$root/usr/lib/$multiarch")
# shellcheck disable=SC2086
$cc -Wall -Werror -o "$work/host" "$source_root/tests/package/host.c" "${system_dirs[@]}" $flags
[ "$("${run[@]}" "$work/host" "$port" | tr -d '\r')" = "ZELVO-SIM 1.0.0" ]
# shellcheck disable=SC2086
$cc -Wall -Wextra -Werror -o "$work/example" "$root/$dev_doc/examples/zelvo-version.c" \
   "${system_dirs[@]}" $flags
example=$("${run[@]}" "$work/example" "$port")
grep -qx "version:  ZELVO-SIM 1.0.0" <<<"$(tr -d '\r' <<<"$example")" ||
    { echo "the packaged example printed: $example"; exit 1; }
prefix=$root/usr
[ -z "$target" ] || prefix=/usr
cmake -S "$source_root/tests/package/cxx_host" -B "$work/cxx-host" -DCMAKE_PREFIX_PATH="$prefix" \
      "${cmake_root[@]}" >"$work/cxx-host.log" 2>&1 &&
    cmake --build "$work/cxx-host" >>"$work/cxx-host.log" 2>&1 || { cat "$work/cxx-host.log"; exit 1; }
[ "$("${run[@]}" "$work/cxx-host/cxx_host" "$port" | tr -d '\r')" = "ZELVO-SIM 1.0.0" ]
# Below C++20 the wrapper stops with a message that says what it needs.
if below=$($cxx -std=c++17 -fsyntax-only -I"$root/usr/include" -x c++ - 2>&1 \
           <<<'#include <zelvo/port.hpp>'); then
    echo "zelvo/port.hpp compiled as C++17"; exit 1
fi
grep -q "zelvo/port.hpp needs C++20" <<<"$below" || { echo "C++17 gave: $below"; exit 1; }

cp "${debs[@]}" "$out/"
echo "debian packages: ${debs[*]##*/} pass lintian and work from a throw-away root"
