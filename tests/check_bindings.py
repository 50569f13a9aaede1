"""Every binding declares each export of the export table, with its number of arguments, and
declares nothing the table lacks; the generated declarations (scripts/generate-bindings.py) are
current; the Debian symbols file lists each under its version.

    check_bindings.py SOURCE_ROOT
"""

import ast
import re
import subprocess
import sys
from pathlib import Path

root = Path(sys.argv[1])
problems = []


def export_table():
    table = {}
    for line in (root / "src/api/exports.txt").read_text().splitlines():
        if not re.match(r"[A-Za-z_]", line):
            continue
        name, _result, arguments, since = (field.strip() for field in line.split("|"))
        arguments = re.sub(r"\[\w+\]\s*", "", arguments)  # the bindings' marks
        table[name] = (0 if arguments == "void" else arguments.count(",") + 1, since)
    return table


def compare(binding, declared, table, handle_api_only=False):
    """declared: name -> argument count (or None where the binding does not say). A binding of
    the handle API alone need not declare the classic exports."""
    for name, (count, _since) in table.items():
        if handle_api_only and not name.startswith("Zelvo"):
            continue
        if name not in declared:
            problems.append(f"{binding}: {name} is not declared")
        elif declared[name] is not None and declared[name] != count:
            problems.append(f"{binding}: {name} takes {declared[name]} arguments, not {count}")
    for name in declared.keys() - table.keys():
        problems.append(f"{binding}: {name} is no export")


def python_declarations():
    tree = ast.parse((root / "bindings/python/zelvo/_exports.py").read_text())
    signatures = next(node.value for node in ast.walk(tree)
                      if isinstance(node, ast.Assign)
                      and getattr(node.targets[0], "id", None) == "SIGNATURES")
    return {key.value: len(value.elts[1].elts)
            for key, value in zip(signatures.keys, signatures.values)}


def csharp_declarations():
    text = (root / "bindings/dotnet/Zelvo.cs").read_text()
    declared = {}
    pattern = (r'\[DllImport\(Library(?:, EntryPoint = "(\w+)")?[^\]]*\]'
               r'(?:\s*\[return:[^\]]*\])?\s*public static extern [\w\[\]]+ (\w+)\(([^)]*)\)')
    for entry_point, name, arguments in re.findall(pattern, text):
        declared[entry_point or name] = len([a for a in arguments.split(",") if a.strip()])
    return declared


def basic_declarations():
    text = (root / "bindings/vba/Zelvo.bas").read_text().replace(" _\r\n", " ")
    text = text.replace(" _\n", " ")
    found = re.findall(r'Declare (?:PtrSafe )?(?:Function|Sub) (\w+) Lib "ZelvoDll\.dll" \(([^)]*)\)',
                       text)
    declared = {}
    for name, arguments in found:
        declared.setdefault(name, []).append(len([a for a in arguments.split(",") if a.strip()]))
    # Both branches (VBA7 and VB6) must declare every export the same way.
    return {name: counts[0] if len(counts) == 2 and counts[0] == counts[1] else -1
            for name, counts in declared.items()}


def pascal_declarations():
    text = (root / "bindings/pascal/Zelvo.pas").read_text()
    declared = {}
    for name, arguments in re.findall(
            r"(?:function|procedure) (\w+)(?:\(([^)]*)\))?[^;]*; stdcall; external ZelvoLib;",
            text):
        groups = [g for g in arguments.split(";") if g.strip()]
        declared[name] = sum(g.split(":")[0].count(",") + 1 for g in groups)
    return declared


def node_declarations():
    text = (root / "bindings/node/lib/exports.js").read_text()
    declared = {}
    for name, arguments in re.findall(r"CALL (\w+)\(([^)]*)\)", text):
        declared[name] = len([a for a in arguments.split(",") if a.strip()])
    return declared


def debian_symbols(table):
    listed = {}
    for line in (root / "debian/libzelvodll1.symbols").read_text().splitlines():
        match = re.match(r" (\w+)@ZELVODLL_([\d.]+) ([\d.]+)$", line)
        if match and not match.group(1).startswith("ZELVODLL_"):
            listed[match.group(1)] = (match.group(2), match.group(3))
    for name, (_count, since) in table.items():
        if listed.get(name) != (since, since + ".0"):
            problems.append(f"debian/libzelvodll1.symbols: {name}@ZELVODLL_{since} {since}.0 "
                            f"is not listed (found {listed.get(name)})")
    for name in listed.keys() - table.keys():
        problems.append(f"debian/libzelvodll1.symbols: {name} is no export")


table = export_table()
# The generated declarations are what the table makes now.
generator = subprocess.run([sys.executable, str(root / "scripts/generate-bindings.py"), "--check",
                            str(root)], capture_output=True, text=True)
if generator.returncode != 0:
    problems.append(generator.stdout.strip() or generator.stderr.strip())
compare("bindings/python/zelvo/_exports.py", python_declarations(), table)
compare("bindings/dotnet/Zelvo.cs", csharp_declarations(), table)
compare("bindings/vba/Zelvo.bas", basic_declarations(), table)
compare("bindings/pascal/Zelvo.pas", pascal_declarations(), table)
compare("bindings/node/lib/exports.js", node_declarations(), table, handle_api_only=True)
debian_symbols(table)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(table)} exports declared alike in the Python, C#, VB and Pascal bindings and the "
      "Debian symbols file; the handle API's in the Node.js binding")
