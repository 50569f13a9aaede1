#!/bin/sh
# The shared library exports exactly the public names, and has its SONAME.
set -eu
lib=$1
expected="CloseCommPort GetErrorText GetVer OpenCommPort PortRead PortWrite ReadSet ReleaseReply ReplyLength SetDefault WriteSet test"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; exit 1
fi
readelf -d "$lib" | grep -q 'SONAME.*libZelvoDll\.so\.1' || { echo "no SONAME libZelvoDll.so.1"; exit 1; }
echo "exports and SONAME as expected"
