#!/bin/sh
# The shared library exports exactly the public names, each under the symbol version ZELVODLL_1.0,
# has its SONAME, and needs no C++ runtime.
set -eu
export LC_ALL=C
lib=$1 runtime=${2:-c-runtime-only}
expected=$(cat "$(dirname "$0")/exported_names.txt")
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; exit 1
fi
unversioned=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 ~ /^[TDBRW]$/ && $3 !~ /@@ZELVODLL_1\.0$/ {print $3}')
if [ -n "$unversioned" ]; then
    echo "exports without the ZELVODLL_1.0 version: $unversioned"; exit 1
fi
readelf -d "$lib" | grep -q 'SONAME.*libZelvoDll\.so\.1' || { echo "no SONAME libZelvoDll.so.1"; exit 1; }
if [ "$runtime" = c-runtime-only ] && readelf -d "$lib" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
    echo "the library needs the C++ runtime"; exit 1
fi
echo "exports, symbol version and SONAME as expected; no C++ runtime needed"
