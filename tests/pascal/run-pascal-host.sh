#!/usr/bin/env bash
# Compiles the Pascal host with the Windows kit's Zelvo unit on Free Pascal and runs it against
# the built library and a simulator.    run-pascal-host.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pascal.XXXXXX")
trap 'rm -rf "$work"' EXIT
fpc -v0 -Sew -FU"$work" -o"$work/host" -Fl"$build/src" -Fu"$here/../../bindings/pascal" "$here/host.pas" >"$work/fpc.log" 2>&1 ||
    { cat "$work/fpc.log"; exit 1; }
"$here/../support/with-simulator.sh" "$build/tools/zelvo-sim" \
    env LD_LIBRARY_PATH="$build/src" "$work/host"
