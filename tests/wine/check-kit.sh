#!/usr/bin/env bash
# The unzipped Windows kit holds what a Windows developer looks for, in the form they expect:
# every file in its place; README-windows.txt and LICENSE with CR LF line ends; version resources
# naming product, company and licence on both DLLs and both zelvo.exe; import libraries that
# carry no folder of the machine that built them; the x86 .def with the decorated names its
# libraries were made from; and source files for C#, VB and Pascal that declare every export.
#   check-kit.sh KIT_DIR SOURCE_ROOT
set -uo pipefail
export LC_ALL=C
kit=$1 source_root=$2
failed=0
fail() { echo "kit: $*"; failed=1; }

for f in x64/bin/ZelvoDll.dll x64/bin/zelvo.exe x64/lib/ZelvoDll.lib x64/lib/ZelvoDll.dll.a \
         x64/lib/ZelvoDll.def x86/bin/ZelvoDll.dll x86/bin/zelvo.exe x86/lib/ZelvoDll.lib \
         x86/lib/ZelvoDll.dll.a x86/lib/ZelvoDll.def include/ZelvoDll.h include/zelvo/port.hpp \
         bindings/Zelvo.cs bindings/Zelvo.bas bindings/Zelvo.pas dotnet/Zelvo.dll dotnet/Zelvo.xml \
         cmake/ZelvoDllConfig.cmake \
         cmake/ZelvoDllConfigVersion.cmake README-windows.txt CHANGELOG.md LICENSE; do
    [ -s "$kit/$f" ] || fail "no $f"
done

for text in README-windows.txt LICENSE; do
    lines=$(wc -l <"$kit/$text")
    crlf=$(grep -c $'\r$' "$kit/$text")
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
    ! grep -q '@VERSION@' "$kit/$text" || fail "$text: the version was not filled in"
done

for binary in x64/bin/ZelvoDll.dll x64/bin/zelvo.exe x86/bin/ZelvoDll.dll x86/bin/zelvo.exe; do
    strings=$(strings -el "$kit/$binary")
    for field in "ProductName" "ZelvoDll" "CompanyName" "ZelvoDll project" "LegalCopyright" \
                 "ProductVersion" "$(sed -n 's/^project(ZelvoDll VERSION \([0-9.]*\).*/\1/p' \
                                     "$source_root/CMakeLists.txt")"; do
        grep -qxF "$field" <<<"$strings" || fail "$binary: no version resource string '$field'"
    done
    grep -q "^Copyright .*MIT License" <<<"$strings" || fail "$binary: no licence in LegalCopyright"
done

# dlltool names members and symbols after the output path: none may carry a build folder.
for lib in x64/lib/ZelvoDll.dll.a x86/lib/ZelvoDll.dll.a; do
    members=$(ar t "$kit/$lib")
    odd=$(grep -v '^ZelvoDll_dll[a-z0-9_]*\.o$\|^d[a-z0-9]*\.o$\|^ZelvoDll\.dll$' <<<"$members" || true)
    [ -z "$odd" ] || fail "$lib: members named after folders: $(head -3 <<<"$odd" | tr '\n' ' ')"
    if strings "$kit/$lib" | grep -q "_out_\|/out/\|_tmp_\|/tmp/"; then
        fail "$lib: holds a build folder's name"
    fi
done

exports=$("$source_root/tests/export_names.sh" "$source_root")
x86_def=$(sed -n '/^EXPORTS/,$p' "$kit/x86/lib/ZelvoDll.def" | awk 'NF {print $1}' | grep -v EXPORTS)
for name in $exports; do
    grep -q "^$name@[0-9]*$" <<<"$x86_def" || fail "x86/lib/ZelvoDll.def lacks the decorated $name"
    grep -q "static extern .* $name(" "$kit/bindings/Zelvo.cs" ||
        grep -q "EntryPoint = \"$name\"" "$kit/bindings/Zelvo.cs" || fail "Zelvo.cs does not declare $name"
    [ "$(grep -c "Declare \(PtrSafe \)\?\(Function\|Sub\) $name Lib" "$kit/bindings/Zelvo.bas")" = 2 ] ||
        fail "Zelvo.bas does not declare $name for VBA7 and for VB6"
    grep -q "^\(function\|procedure\) $name\b.*external ZelvoLib;" "$kit/bindings/Zelvo.pas" ||
        grep -A2 "^\(function\|procedure\) $name\b" "$kit/bindings/Zelvo.pas" | grep -q "external ZelvoLib;" ||
        fail "Zelvo.pas does not declare $name"
done

[ "$failed" -eq 0 ] && echo "kit: every file in place, CR LF text, version resources, clean import libraries, every export declared"
exit $failed
