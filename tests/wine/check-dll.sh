#!/usr/bin/env bash
# A built DLL exports exactly the plain public names, imports only system DLLs and carries its
# version resource.   check-dll.sh DLL VERSION
set -euo pipefail
export LC_ALL=C
dll=$1 version=$2
dump=$(objdump -p "$dll")
expected=$("$(dirname "$0")/../export_names.sh" "$(dirname "$0")/../..")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[/ && !/Table/ {print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exports" != "$expected" ]; then
    echo "$dll exports differ: [$exports]"; exit 1
fi
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ' | sed 's/ $//')
for name in $imports; do
    case $name in
        kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|ws2_32.dll|setupapi.dll) ;;
        *) echo "$dll imports a non-system DLL: $name"; exit 1 ;;
    esac
done
if ! grep -qx "$version" <<<"$(strings -el "$dll")"; then  # whole, so grep -q cannot cut it short
    echo "$dll has no version resource $version"; exit 1
fi
echo "$dll: exports [$exports], imports [$imports], version $version"
