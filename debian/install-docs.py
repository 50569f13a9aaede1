#!/usr/bin/env python3
"""The development package's documents: the README and every document and picture it leads to
by relative links, in the folders they have in the source tree, so that each link resolves where
they are installed. A link to a header goes to the installed one, the changelog's and the
licence's to the files Debian installs for them; a link to a file of the source tree that is not
installed (a script, the export table) becomes its text alone.
    install-docs.py SOURCE_ROOT DOC_DIR"""

import pathlib
import re
import shutil
import sys

LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]+)\)")
FENCE = re.compile(r"(```.*?```)", re.DOTALL)
DOCUMENT = (".md", ".png")
# Source-tree files whose installed counterparts are elsewhere: the link's new target, from the
# document folder's top.
INSTALLED_AS = {"CHANGELOG.md": "changelog.gz", "LICENSE": "copyright"}


def links(text):
    """Each relative link outside code: (the whole link, its text, its target without anchor,
    its anchor)."""
    for part in FENCE.split(text):
        if part.startswith("```"):
            continue
        for match in LINK.finditer(part):
            target = match.group(2)
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            file, _, anchor = target.partition("#")
            yield match.group(0), match.group(1), file, anchor


def in_tree(root, folder, file):
    """The link's target as a path from root; None when it leads out of the tree."""
    target = (root / folder / file).resolve()
    return pathlib.Path(*target.relative_to(root).parts) if target.is_relative_to(root) else None


def documents(root):
    """README.md and what it leads to, as paths relative to root."""
    found, todo = set(), [pathlib.Path("README.md")]
    while todo:
        path = todo.pop()
        if path in found:
            continue
        found.add(path)
        if path.suffix != ".md":
            continue
        for _, _, file, _ in links((root / path).read_text(encoding="utf-8")):
            target = in_tree(root, path.parent, file)
            if target is not None and target.suffix in DOCUMENT and (root / target).is_file() \
                    and target.as_posix() not in INSTALLED_AS:
                todo.append(target)
    return found


def installed_text(root, path, shipped):
    text = (root / path).read_text(encoding="utf-8")
    top = pathlib.PurePosixPath(*[".."] * (len(path.parts) - 1))

    def rewritten(link, words, file, anchor):
        found = in_tree(root, path.parent, file)
        if found in shipped:
            return link
        target = found.as_posix() if found is not None else ""
        if target in INSTALLED_AS:
            return "[%s](%s)" % (words, top / INSTALLED_AS[target])
        if target.startswith("include/"):
            return "[%s](/usr/%s%s)" % (words, target, "#" + anchor if anchor else "")
        return words

    parts = FENCE.split(text)
    for i, part in enumerate(parts):
        if not part.startswith("```"):
            for link, words, file, anchor in set(links(part)):
                part = part.replace(link, rewritten(link, words, file, anchor))
            parts[i] = part
    return "".join(parts)


def main():
    root, doc_dir = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2])
    shipped = documents(root)
    for path in sorted(shipped):
        destination = doc_dir / path
        destination.parent.mkdir(parents=True, exist_ok=True)
        if path.suffix == ".md":
            destination.write_text(installed_text(root, path, shipped), encoding="utf-8")
        else:
            shutil.copyfile(root / path, destination)
    return 0


if __name__ == "__main__":
    sys.exit(main())
