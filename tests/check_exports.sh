#!/bin/sh
# The shared library exports exactly the export table's names, each under the symbol version the
# table gives it, has its SONAME, and needs no C++ runtime.
#   check_exports.sh LIBRARY SOURCE_ROOT [c-runtime-only|any-runtime]
set -eu
export LC_ALL=C
lib=$1 source_root=$2 runtime=${3:-c-runtime-only}
expected=$("$source_root/tests/export_names.sh" "$source_root")
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; exit 1
fi
versions=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@@/ /' | sort)
wanted=$(awk -F'|' '/^[A-Za-z_]/ {gsub(/[ \t]/, "", $1); gsub(/[ \t]/, "", $4); print $1 " ZELVODLL_" $4}' "$source_root/src/api/exports.txt" | sort)
if [ "$versions" != "$wanted" ]; then
    echo "symbol versions differ from the export table:"
    echo "  expected: $wanted"; echo "  actual:   $versions"
    exit 1
fi
readelf -d "$lib" | grep -q 'SONAME.*libZelvoDll\.so\.1' || { echo "no SONAME libZelvoDll.so.1"; exit 1; }
if [ "$runtime" = c-runtime-only ] && readelf -d "$lib" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
    echo "the library needs the C++ runtime"; exit 1
fi
echo "exports, symbol versions and SONAME as the export table says; no C++ runtime needed"
