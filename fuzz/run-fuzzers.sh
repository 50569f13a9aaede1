#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 30), in parallel, from the seed corpus in the repo
# (new inputs go to a scratch copy). A longer run: fuzz/run-fuzzers.sh BUILD_DIR 3600
#   run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]
set -uo pipefail
build=$(realpath "$1")
seconds=${2:-30}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
targets=(frame_scan write_set read_windows telnet)
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    cp "$here/corpus/$t/"* "$work/$t/corpus/"
    "$build/fuzz/fuzz_$t" "$work/$t/corpus" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" \
        >"$work/$t/log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
        echo "fuzz_$t: $runs inputs in ${seconds} s, no failure"
    else
        status=1
        echo "fuzz_$t FAILED:"; grep -v '^INFO\|^#' "$work/$t/log" | tail -40
        for a in "$work/$t/artifacts/"*; do [ -f "$a" ] && { echo "input $(basename "$a"):"; base64 "$a"; }; done
    fi
done
exit $status
