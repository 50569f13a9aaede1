#!/usr/bin/env bash
# The pictures in the README's trace section: three sessions against the simulator (a reply
# trickled a byte every 20 ms, a silent device, replies paced at 9600 baud), each traced, drawn
# with `zelvo timeline` and photographed in headless Chromium.
#   make-timeline-pictures.sh BUILD_DIR     (writes docs/images/timeline-*.png)
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chromium=$(command -v chromium || command -v chromium-browser)
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # Chromium refuses to run as root otherwise
cd "$work"  # the pages name their traces as given: by their file names
picture() {  # NAME ZELVO-ARGS...
    local name=$1; shift
    "$build/tools/zelvo" --simulate "$@" --trace "$name.trace" >/dev/null 2>&1 || true
    "$build/tools/zelvo" timeline "$name.trace" -o "$name.html" >/dev/null
    "$chromium" --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$work/profile" --window-size=1280,640 \
        --screenshot="$root/docs/images/timeline-$name.png" "file://$work/$name.html" 2>/dev/null
}
picture trickle --trickle 20 version
picture silent --silent version
printf 'version\nsettings\nwrite 1234567 5 890\nsettings\n' >"$work/session.txt"
picture paced --pace session <"$work/session.txt"
echo "docs/images/timeline-{trickle,silent,paced}.png"
