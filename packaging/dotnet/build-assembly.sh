#!/usr/bin/env bash
# Compiles the .NET assembly Zelvo.dll (AnyCPU; .NET Framework 4.6.2 and later, .NET 6 and
# later, mono) from the Windows kit's Zelvo.cs with mono's mcs, with its XML documentation
# Zelvo.xml, which an IDE shows on every member: a public member without its comment fails the
# build.    build-assembly.sh OUT_DIR
set -euo pipefail
mkdir -p "$1"
out=$(realpath "$1")
root=$(realpath "$(dirname "$0")/../..")
# shellcheck source=packaging/project_builds.sh
. "$root/packaging/project_builds.sh"
version=$(project_version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/AssemblyInfo.cs" <<CS
[assembly: System.Reflection.AssemblyTitle("Zelvo")]
[assembly: System.Reflection.AssemblyDescription("The ZelvoDll library for .NET")]
[assembly: System.Reflection.AssemblyVersion("$version.0")]
[assembly: System.Reflection.AssemblyFileVersion("$version.0")]
CS
mcs -nologo -target:library -platform:anycpu -warn:4 -warnaserror+ -doc:"$out/Zelvo.xml" \
    -out:"$out/Zelvo.dll" "$root/bindings/dotnet/Zelvo.cs" "$work/AssemblyInfo.cs"
