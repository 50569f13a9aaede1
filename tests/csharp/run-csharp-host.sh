#!/usr/bin/env bash
# Compiles the C# host with the Windows kit's Zelvo.cs on mono's compiler and runs it against
# the built library and a simulator.    run-csharp-host.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-csharp.XXXXXX")
trap 'rm -rf "$work"' EXIT
mcs -nologo -warnaserror -out:"$work/host.exe" "$here/Host.cs" "$here/../../packaging/windows/Zelvo.cs"
# mono finds "ZelvoDll.dll" as libZelvoDll.so on the loader's path, as it would the DLL on Windows.
"$here/../support/with-simulator.sh" "$build/tools/zelvo-sim" \
    env LD_LIBRARY_PATH="$build/src" mono "$work/host.exe"
