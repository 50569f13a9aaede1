#!/usr/bin/env bash
# Installs a build into a staging folder and builds a tiny host against it with find_package and
# with pkg-config; runs both, and the installed tools against each other.
#   test-install.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-package.XXXXXX")
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
stage=$work/stage
version=$(root=$here/../..; . "$here/../../packaging/project_builds.sh"; project_version)

cmake --install "$build" --prefix "$stage" >/dev/null
for f in include/ZelvoDll.h include/zelvo/port.hpp lib/libZelvoDll.so lib/libZelvoDll.so.1 "lib/libZelvoDll.so.$version" \
         lib/cmake/ZelvoDll/ZelvoDllConfig.cmake lib/pkgconfig/zelvodll.pc bin/zelvo bin/zelvo-sim; do
    [ -e "$stage/$f" ] || { echo "not installed: $f"; exit 1; }
done

# The manual pages and the bash completion.
for f in share/man/man1/zelvo.1 share/man/man1/zelvo-sim.1 share/bash-completion/completions/zelvo \
         share/bash-completion/completions/zelvo-sim; do
    [ -e "$stage/$f" ] || { echo "not installed: $f"; exit 1; }
done
completed=$(PATH="$stage/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(zelvo --json ver); COMP_CWORD=2; _zelvo
                     echo "${COMPREPLY[*]}"' _ "$stage/share/bash-completion/completions/zelvo")
[ "$completed" = version ] || { echo "completion of 'zelvo --json ver' gave [$completed]"; exit 1; }

# find_package
cmake -S "$here" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/host"
# The C++ wrapper through find_package, at the compiler's default standard: the target brings
# C++20.
cmake -S "$here/cxx_host" -B "$work/cxx-host" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/cxx-host" >/dev/null
"$work/cxx-host/cxx_host"

# pkg-config
export PKG_CONFIG_PATH=$stage/lib/pkgconfig
[ "$(pkg-config --modversion zelvodll)" = "$version" ]
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/pc-host" "$here/host.c" $(pkg-config --cflags --libs zelvodll) \
   -Wl,-rpath,"$stage/lib"
"$work/pc-host"

# The C++ wrapper from the installed headers.
printf '#include <zelvo/port.hpp>\nint main(int c, char** v) { zelvo::Port p(v[c - 1]); return p.version().empty(); }\n' \
    >"$work/wrapper-host.cpp"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Werror -o "$work/wrapper-host" "$work/wrapper-host.cpp" \
    $(pkg-config --cflags --libs zelvodll) -Wl,-rpath,"$stage/lib"

# A multiarch layout outside /usr: the pkg-config file sits one level deeper and must still find
# the header and the library wherever the tree is moved. Only the library is built for it.
multi=$work/multiarch
cmake -S "$here/../.." -B "$multi" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF \
      -DZELVO_BUILD_TOOLS=OFF -DCMAKE_INSTALL_PREFIX=/opt/zelvodll \
      -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu >/dev/null
cmake --build "$multi" >/dev/null
DESTDIR=$work/multi-root cmake --install "$multi" >/dev/null
multi_lib=$work/multi-root/opt/zelvodll/lib/x86_64-linux-gnu
grep -q '^prefix=${pcfiledir}/../../..$' "$multi_lib/pkgconfig/zelvodll.pc"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/multi-host" "$here/host.c" \
   $(PKG_CONFIG_PATH=$multi_lib/pkgconfig pkg-config --cflags --libs zelvodll) -Wl,-rpath,"$multi_lib"
"$work/multi-host"

# The installed tools find the installed library, and talk to each other.
coproc SIM { exec "$stage/bin/zelvo-sim"; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
[ "$("$stage/bin/zelvo" --port "$port" version)" = "ZELVO-SIM 1.0.0" ]
[ "$("$work/cmake-host/host" "$port" | tr -d '\r')" = "ZELVO-SIM 1.0.0" ]
"$work/wrapper-host" "$port"

echo "installed: find_package, pkg-config, the C++ wrapper and the tools all good"
