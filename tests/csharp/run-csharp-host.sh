#!/usr/bin/env bash
# Compiles the C# host with mono's compiler and runs it against the built library and a
# simulator.    run-csharp-host.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-csharp.XXXXXX")
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
mcs -nologo -out:"$work/host.exe" "$here/Host.cs"
coproc SIM { exec "$build/tools/zelvo-sim"; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
# mono finds "ZelvoDll.dll" as libZelvoDll.so on the loader's path, as it would the DLL on Windows.
LD_LIBRARY_PATH="$build/src" mono "$work/host.exe" "$port"
