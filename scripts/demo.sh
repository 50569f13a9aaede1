#!/usr/bin/env bash
# The library's main job, with no device at hand: builds the library and the command-line host,
# then runs a typical session against the simulated device on a pseudo-terminal, showing what
# went on the line (host -> device, device -> host) and each reply.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${ZELVO_OUT:-$PWD/out}/demo

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
for p in cmake ninja-build g++ libcli11-dev; do  # what the library and the zelvo tool build with
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The build is quiet when it works; when it fails, its output says why.
mkdir -p "$out"
if ! { cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF &&
       cmake --build "$out" --target zelvo; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    echo "demo: the build failed (log: $out/build.log)" >&2
    exit 1
fi

"$out/tools/zelvo" --simulate session 2>&1 <<'SESSION'
version
settings
write 1234567 0x05 890
settings
defaults
settings
SESSION
