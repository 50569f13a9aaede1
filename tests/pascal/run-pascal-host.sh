#!/usr/bin/env bash
# Compiles the Pascal host with Free Pascal and runs it against the built library and a
# simulator.    run-pascal-host.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-pascal.XXXXXX")
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
fpc -v0 -FU"$work" -o"$work/host" -Fl"$build/src" "$here/host.pas" >"$work/fpc.log" 2>&1 ||
    { cat "$work/fpc.log"; exit 1; }
coproc SIM { exec "$build/tools/zelvo-sim"; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
LD_LIBRARY_PATH="$build/src" "$work/host" "$port"
