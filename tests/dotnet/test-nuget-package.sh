#!/usr/bin/env bash
# The NuGet package as its users get it: checked as the zip it is (its files, the .nuspec's
# fields, each native library's architecture, the documentation of every member), and its own
# Zelvo.dll compiled against by the C# host, which runs on mono against the simulator with the
# package's Linux library.     test-nuget-package.sh NUPKG NATIVE_BUILD_DIR
set -euo pipefail
package=$(realpath "$1")
build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "nupkg: $*"; failed=1; }

expected="LICENSE.txt Zelvo.nuspec [Content_Types].xml _rels/.rels build/Zelvo.targets
lib/net462/Zelvo.dll lib/net462/Zelvo.xml runtimes/linux-x64/native/libZelvoDll.so
runtimes/win-x64/native/ZelvoDll.dll runtimes/win-x86/native/ZelvoDll.dll"
listing=$(unzip -Z1 "$package" | sort | xargs)
[ "$listing" = "$(xargs -n1 <<<"$expected" | sort | xargs)" ] || fail "files: $listing"
unzip -q "$package" -d "$work/package"

/usr/bin/python3 - "$work/package/Zelvo.nuspec" "$(basename "$package")" <<'PY' || failed=1
import sys
import xml.etree.ElementTree as ET
ns = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
meta = ET.parse(sys.argv[1]).getroot().find("n:metadata", ns)
field = lambda name: (meta.find("n:" + name, ns).text or "").strip()
version = sys.argv[2][len("Zelvo."):-len(".nupkg")]
license_ = meta.find("n:license", ns)
repository = meta.find("n:repository", ns)
problems = [what for what, ok in [
    ("id", field("id") == "Zelvo"), ("version", field("version") == version),
    ("authors", field("authors") != ""), ("description", len(field("description")) > 40),
    ("license", license_ is not None and license_.get("type") == "expression"
     and license_.text == "MIT"),
    ("repository", repository is not None and repository.get("type") == "git"
     and len(repository.get("commit", "")) == 40),
] if not ok]
if problems:
    print("nupkg: .nuspec fields wrong: " + ", ".join(problems))
sys.exit(1 if problems else 0)
PY

# The targets a .NET Framework project imports: well formed, and copying the library of the
# program's bitness from the package's runtimes/ beside the program.
/usr/bin/python3 - "$work/package/build/Zelvo.targets" <<'PY' || failed=1
import sys
import xml.etree.ElementTree as ET
ns = {"m": "http://schemas.microsoft.com/developer/msbuild/2003"}
project = ET.parse(sys.argv[1]).getroot()
runtimes = {(e.text, e.get("Condition", "")) for e in project.iterfind(".//m:ZelvoNativeRuntime", ns)}
copied = [e.get("Include") for e in project.iterfind(".//m:None", ns)]
ok = {text for text, _ in runtimes} == {"win-x86", "win-x64"} and \
    any("'$(PlatformTarget)' == 'x86'" in condition for text, condition in runtimes
        if text == "win-x86") and \
    copied == ["$(MSBuildThisFileDirectory)..\\runtimes\\$(ZelvoNativeRuntime)\\native\\ZelvoDll.dll"]
if not ok:
    print("nupkg: build/Zelvo.targets copies", copied, "for", sorted(runtimes))
sys.exit(0 if ok else 1)
PY

arch() { file -b "$work/package/$1"; }
grep -q '^PE32+ executable (DLL).*x86-64' <<<"$(arch runtimes/win-x64/native/ZelvoDll.dll)" ||
    fail "win-x64: $(arch runtimes/win-x64/native/ZelvoDll.dll)"
grep -q '^PE32 executable (DLL).*Intel 80386' <<<"$(arch runtimes/win-x86/native/ZelvoDll.dll)" ||
    fail "win-x86: $(arch runtimes/win-x86/native/ZelvoDll.dll)"
grep -q '^ELF 64-bit LSB shared object, x86-64' <<<"$(arch runtimes/linux-x64/native/libZelvoDll.so)" ||
    fail "linux-x64: $(arch runtimes/linux-x64/native/libZelvoDll.so)"
grep -q 'Mono/.Net assembly' <<<"$(arch lib/net462/Zelvo.dll)" ||
    fail "lib/net462/Zelvo.dll: $(arch lib/net462/Zelvo.dll)"
# The class a host uses most, documented as an IDE shows it.
for member in "T:Zelvo.ZelvoPort" "M:Zelvo.ZelvoPort.Version" "M:Zelvo.ZelvoPort.#ctor(System.String)" \
              "M:Zelvo.Native.ZelvoExchangeAll" "F:Zelvo.Native.ReadGap"; do
    grep -q "<member name=\"$member" "$work/package/lib/net462/Zelvo.xml" || fail "Zelvo.xml lacks $member"
done

"$here/../csharp/run-csharp-host.sh" "$build" "$work/package/lib/net462/Zelvo.dll" \
    "$work/package/runtimes/linux-x64/native" || failed=1
[ "$failed" -eq 0 ] && echo "nupkg: $(basename "$package") checked, and its Zelvo.dll tested"
exit $failed
