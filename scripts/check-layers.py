#!/usr/bin/env python3
"""Fails on an include that runs back up a layer.

The layer map is the table under "## The layers" in CONTRIBUTING.md, read from there: a row
names its folders and the folders they may include. A file in src/ may include its own
folder's headers, the public headers (include/) and those of the folders its row lists; the
tools and bindings include the public headers and their own, never a layer's. A folder of src/
with no row is an error too, so a new layer starts by taking its place in the table.

    check-layers.py [REPOSITORY]      (default: the repository this script is in)
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".c", ".cpp", ".h", ".hpp")


def layer_map(contributing):
    """{folder: set of folders it may include}, from the table of the layers."""
    text = contributing.read_text(encoding="utf-8")
    section = text.split("## The layers", 1)[1].split("\n## ", 1)[0]
    layers = {}
    for row in section.splitlines():
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        folders = re.findall(r"`(?:src/)?([\w/]+?)/?`", cells[0])
        allowed = set(re.findall(r"`([\w]+)/`", cells[2]))
        for folder in folders:
            layers[folder] = allowed
    if not layers:
        sys.exit("check-layers: no table of the layers in %s" % contributing)
    return layers


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def main():
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else __file__).resolve()
    if repository.is_file():
        repository = repository.parent.parent
    layers = layer_map(repository / "CONTRIBUTING.md")
    public = {p.relative_to(repository / "include").as_posix()
              for p in (repository / "include").rglob("*") if p.is_file()}
    problems = []

    source_root = repository / "src"
    for folder in sorted(p.name for p in source_root.iterdir() if p.is_dir()):
        if folder not in layers:
            problems.append("src/%s/: a folder the table of the layers does not list" % folder)
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in SOURCES:
            continue
        folder = path.relative_to(source_root).parts[0]
        allowed = layers.get(folder, set()) | {folder}
        for name in includes(path):
            top = name.split("/", 1)[0] if "/" in name else None
            if name in public or top is None and (path.parent / name).exists():
                continue
            if top not in allowed:
                problems.append("%s includes %s: %s/ may include %s" % (
                    path.relative_to(repository), name, folder,
                    ", ".join(sorted(a + "/" for a in allowed - {folder})) or "no other layer"))

    for edge in ("tools", "bindings"):
        for path in sorted((repository / edge).rglob("*")):
            if path.suffix not in SOURCES:
                continue
            for name in includes(path):
                if "/" in name and name.split("/", 1)[0] in layers:
                    problems.append("%s includes %s: the %s use the public headers only" % (
                        path.relative_to(repository), name, edge))

    for problem in problems:
        print("check-layers: " + problem)
    print("check-layers: %d folders, %s" % (len(layers), "%d problems" % len(problems)
                                                           if problems else "no include runs up"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
