#!/usr/bin/env python3
"""The documentation as a newcomer uses it: every relative link resolves, and every sample runs.

A sample is a fenced block whose info string is a language and the word `run`:

    ```c run          compiled against the build's header and library, run as ./sample PORT
    ```cpp run        the same, as C++20
    ```python run     run as python3 sample.py PORT, the bindings and the library found
    ```csharp run     compiled with mono's mcs beside bindings/dotnet/Zelvo.cs, run as
                      mono sample.exe PORT
    ```js run         written into a folder where the npm package is installed (--node-project)
                      and run as node sample.mjs PORT
    ```sh run         run by bash -e, the build's tools first on PATH

PORT is a fresh simulated device (zelvo-sim). A sample must end with status 0; where the next
block's info string is `text output`, what the sample printed must be that text, line for line
(a number in brackets, a time stamp, matches any number).

    run_samples.py --build BUILD [--only LANG,...] [--node-project DIR] [--documents FILE...]
                   [ROOT]
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

DOCUMENTS = ["README.md", "CONTRIBUTING.md", "docs/*.md", "bench/README.md",
             "bindings/*/README.md"]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```(.*)$")
STAMP = re.compile(r"\[\s*\d+\.\d+\]")


def documents(root):
    for pattern in DOCUMENTS:
        yield from sorted(root.glob(pattern))


def blocks(path):
    """Every fenced block of the file: (info string, text, line number)."""
    info, lines, start = None, [], 0
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        fence = FENCE.match(line)
        if fence and info is None:
            info, lines, start = fence.group(1).strip(), [], number
        elif fence and fence.group(1) == "":
            yield info, "\n".join(lines) + "\n", start
            info = None
        elif info is not None:
            lines.append(line)


def shown(root, path):
    return path.relative_to(root) if path.is_relative_to(root) else path


def broken_links(root, path):
    """Each relative link of the document that goes nowhere; a link from / is read inside root
    (the unpacked root of installed documents)."""
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"```.*?```", "", text, flags=re.DOTALL)  # code is not linked
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        file = target.split("#", 1)[0]
        where = root / file.lstrip("/") if file.startswith("/") else path.parent / file
        if not where.exists():
            yield "%s: the link %s goes nowhere" % (shown(root, path), target)


class Runner:
    def __init__(self, root, build, node_project):
        self.root, self.build, self.node_project = root, build, node_project
        self.library = build / "src" / "libZelvoDll.so.1"
        self.env = dict(os.environ, PATH="%s:%s" % (build / "tools", os.environ["PATH"]),
                        ZELVO_LIBRARY=str(self.library),
                        PYTHONPATH=str(root / "bindings/python"),
                        LD_LIBRARY_PATH=str(build / "src"))

    def command(self, language, text, work):
        """The command that runs the sample (its port is appended), after building it."""
        if language in ("c", "cpp"):
            source = work / ("sample." + language)
            source.write_text(text)
            compiler = ["cc", "-std=c11"] if language == "c" else ["c++", "-std=c++20"]
            subprocess.run(compiler + ["-Wall", "-Wextra", "-Werror", "-I", str(self.root / "include"),
                                       str(source), "-L", str(self.build / "src"), "-lZelvoDll",
                                       "-Wl,-rpath," + str(self.build / "src"),
                                       "-o", str(work / "sample")], check=True)
            return [str(work / "sample")]
        if language == "python":
            (work / "sample.py").write_text(text)
            return [sys.executable, str(work / "sample.py")]
        if language == "csharp":
            (work / "sample.cs").write_text(text)
            subprocess.run(["mcs", "-nologo", "-warnaserror", "-out:" + str(work / "sample.exe"),
                            str(work / "sample.cs"), str(self.root / "bindings/dotnet/Zelvo.cs")],
                           check=True)
            return ["mono", str(work / "sample.exe")]
        if language == "js":
            script = self.node_project / "sample.mjs"
            script.write_text(text)
            return ["node", str(script)]
        if language == "sh":
            (work / "sample.sh").write_text(text)
            return ["bash", "-e", str(work / "sample.sh")]
        raise ValueError("no way to run a %s sample" % language)

    def run(self, language, text):
        with tempfile.TemporaryDirectory() as scratch:
            work = pathlib.Path(scratch)
            command = self.command(language, text, work)
            if language == "sh":
                return subprocess.run(command, capture_output=True, text=True, timeout=120,
                                      env=self.env, cwd=work)
            simulator = subprocess.Popen([str(self.build / "tools" / "zelvo-sim")],
                                         stdout=subprocess.PIPE, text=True)
            try:
                port = simulator.stdout.readline().strip()
                return subprocess.run(command + [port], capture_output=True, text=True,
                                      timeout=120, env=self.env, cwd=work)
            finally:
                simulator.terminate()
                simulator.wait(timeout=10)


def same_output(printed, wanted):
    got = [line.rstrip() for line in printed.rstrip("\n").splitlines()]
    want = [line.rstrip() for line in wanted.rstrip("\n").splitlines()]
    return len(got) == len(want) and all(
        STAMP.sub("[]", g) == STAMP.sub("[]", w) for g, w in zip(got, want))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--only", help="the languages to run (default: all but js)")
    parser.add_argument("--node-project", type=pathlib.Path)
    parser.add_argument("--documents", action="append", type=pathlib.Path,
                        help="only this file (again for more; default: the repository's documents)")
    parser.add_argument("root", nargs="?", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent.parent)
    args = parser.parse_args()
    root, build = args.root.resolve(), args.build.resolve()
    languages = set((args.only or "c,cpp,python,csharp,sh").split(","))
    if "csharp" in languages and not shutil.which("mcs"):
        print("run_samples: no mcs here: the C# samples are left out")
        languages.discard("csharp")
    runner = Runner(root, build, args.node_project)
    problems, ran = [], 0
    paths = [p.resolve() for p in args.documents] if args.documents else documents(root)
    for path in paths:
        if args.documents is None:
            problems += broken_links(root, path)
        listed = list(blocks(path))
        for i, (info, text, line) in enumerate(listed):
            words = info.split()
            if len(words) != 2 or words[1] != "run" or words[0] not in languages:
                continue
            where = "%s:%d (%s)" % (shown(root, path), line, words[0])
            try:
                result = runner.run(words[0], text)
            except subprocess.CalledProcessError as error:
                problems.append("%s: does not build (%s)" % (where, error))
                continue
            ran += 1
            if result.returncode != 0:
                problems.append("%s: exited %d\n%s%s" % (where, result.returncode,
                                                         result.stdout, result.stderr))
            elif i + 1 < len(listed) and listed[i + 1][0] == "text output" and not same_output(
                    result.stdout, listed[i + 1][1]):
                problems.append("%s: printed\n%swhere the text after it says\n%s" % (
                    where, result.stdout, listed[i + 1][1]))
    for problem in problems:
        print("run_samples: " + problem)
    print("run_samples: %d samples ran, %d problems" % (ran, len(problems)))
    return 1 if problems or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
