#!/usr/bin/env bash
# Runs a command with the path of a fresh simulated device as its last argument, and stops the
# device afterwards.    with-simulator.sh ZELVO_SIM COMMAND [ARGUMENTS...]
set -euo pipefail
simulator=$1
shift
coproc SIM { exec "$simulator"; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r port <&"${SIM[0]}"
"$@" "$port"
