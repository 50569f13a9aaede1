#!/usr/bin/env bash
# The Python bindings as a Python user gets them: a wheel with the library inside, installed with
# pip into a fresh virtual environment with no network (--no-index), then the bindings' tests
# run from that environment against the simulator, loading the library the wheel carries.
#   test-wheel.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT
wheel=$("$here/../../packaging/make-python-wheel.sh" "$build/src/libZelvoDll.so.1" "$work/dist")
root=$here/../..
# shellcheck source=../../packaging/project_builds.sh
. "$root/packaging/project_builds.sh"
version=$(project_version)

# The tag says what the library needs: manylinux_2_NN for the newest glibc symbol version it
# uses, and nothing but the C library to load.
needs=$(objdump -T "$build/src/libZelvoDll.so.1" | grep -o 'GLIBC_2\.[0-9]*' | sort -uV | tail -n 1)
tag=py3-none-manylinux_2_${needs#GLIBC_2.}_$(uname -m)
[ "$(basename "$wheel")" = "zelvo-$version-$tag.whl" ] || { echo "wheel $wheel is not tagged $tag"; exit 1; }
unzip -p "$wheel" "zelvo-$version.dist-info/WHEEL" | grep -qx "Tag: $tag" || { echo "WHEEL lacks Tag: $tag"; exit 1; }
unzip -p "$wheel" "zelvo-$version.dist-info/WHEEL" | grep -qx "Root-Is-Purelib: false" ||
    { echo "a wheel with a library inside must not be purelib"; exit 1; }
needed=$(readelf -d "$build/src/libZelvoDll.so.1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
# libpthread.so.0 is the C library's too: before glibc 2.34 the threads lived there.
[[ " $needed " =~ ^" "(ld-linux-x86-64\.so\.2 )?libc\.so\.6( libpthread\.so\.0)?" "$ ]] ||
    { echo "the library needs more than the C library: $needed"; exit 1; }
# It loads on glibc 2.17 (manylinux2014) and later: no newer symbol version is needed.
[ "$(printf '%s\n' "${needs#GLIBC_}" 2.17 | sort -V | tail -n 1)" = 2.17 ] ||
    { echo "the library needs $needs, above glibc 2.17"; exit 1; }
listing=$(unzip -Z1 "$wheel" | sort | xargs)
[ "$listing" = "$(wheel_listing libZelvoDll.so.1)" ] ||
    { echo "the wheel holds: $listing"; exit 1; }
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index --no-cache-dir "$wheel"
cd "$work"  # away from the source tree, so only the installed package can be imported
ZELVO_PROJECT_VERSION=$version "$work/venv/bin/python" - <<'PY'
import os, zelvo
assert zelvo.__version__ == os.environ["ZELVO_PROJECT_VERSION"], zelvo.__version__
assert zelvo.library_version() == zelvo.__version__, zelvo.library_version()
loaded = zelvo.load_library()._name
assert loaded.startswith(os.path.dirname(zelvo.__file__)), loaded
print("wheel: zelvo", zelvo.__version__, "with", os.path.basename(loaded))

# Every public name says what it is: a docstring, and type hints on every function's
# parameters and result; help(zelvo.Port) explains each method, its result and its exceptions.
import inspect, pydoc, typing
for name in zelvo.__all__:
    if name.startswith("__"):
        continue
    thing = getattr(zelvo, name)
    if inspect.isclass(thing) or inspect.isfunction(thing):
        assert inspect.getdoc(thing), name
members = [zelvo.load_library] + [m for n, m in vars(zelvo.Port).items()
                                  if not n.startswith("_") and inspect.isfunction(m)]
members.append(zelvo.Port.__init__)
for function in members:
    hints = typing.get_type_hints(function)
    parameters = [p for p in inspect.signature(function).parameters if p != "self"]
    assert "return" in hints and all(p in hints for p in parameters), (function.__name__, hints)
    assert function is zelvo.Port.__init__ or inspect.getdoc(function), function.__name__
for prop in ("is_open",):
    assert inspect.getdoc(getattr(zelvo.Port, prop)), prop
shown = pydoc.render_doc(zelvo.Port, renderer=pydoc.plaintext)
for method in ("version", "settings", "defaults", "write_settings", "send", "read", "close"):
    assert method + "(self" in shown, method
for words in ("Raises", "ConnectionError", "ValueError", "OSError", "Returns", "read window"):
    assert words in shown, words
assert os.path.exists(os.path.join(os.path.dirname(zelvo.__file__), "py.typed"))
print("wheel: docstrings and type hints on every public name; help(zelvo.Port) reads",
      len(shown.splitlines()), "lines")
PY
env -u ZELVO_LIBRARY ZELVO_INSTALLED=1 "$work/venv/bin/python" \
    "$here/../../bindings/python/tests/test_port.py" 2>&1 | tail -n 3
