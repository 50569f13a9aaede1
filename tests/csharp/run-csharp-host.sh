#!/usr/bin/env bash
# Compiles the C# host on mono's compiler and runs it against a simulator: with the Windows kit's
# Zelvo.cs as source and the built library, or against an assembly (the NuGet package's Zelvo.dll,
# never the source) and the native library beside it.
#   run-csharp-host.sh BUILD_DIR [ZELVO_DLL NATIVE_DIR]
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-csharp.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -ge 3 ]; then
    cp "$2" "$work/Zelvo.dll"
    mcs -nologo -warnaserror -r:"$work/Zelvo.dll" -out:"$work/host.exe" "$here/Host.cs"
    native=$(realpath "$3")
else
    mcs -nologo -warnaserror -out:"$work/host.exe" "$here/Host.cs" "$here/../../bindings/dotnet/Zelvo.cs"
    native=$build/src
fi
# mono finds "ZelvoDll.dll" as libZelvoDll.so on the loader's path, as it would the DLL on Windows.
"$here/../support/with-simulator.sh" "$build/tools/zelvo-sim" \
    env LD_LIBRARY_PATH="$native" mono "$work/host.exe"
