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
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index --no-cache-dir "$wheel"
cd "$work"  # away from the source tree, so only the installed package can be imported
"$work/venv/bin/python" - <<'PY'
import os, zelvo
assert zelvo.__version__ == "1.0.0", zelvo.__version__
loaded = zelvo.load_library()._name
assert loaded.startswith(os.path.dirname(zelvo.__file__)), loaded
print("wheel: zelvo", zelvo.__version__, "with", os.path.basename(loaded))
PY
env -u ZELVO_LIBRARY ZELVO_INSTALLED=1 "$work/venv/bin/python" \
    "$here/../../bindings/python/tests/test_port.py" 2>&1 | tail -n 3
