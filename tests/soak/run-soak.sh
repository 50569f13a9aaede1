#!/usr/bin/env bash
# Runs TOTAL soak exchanges as PROCS parallel processes, each with its own device, and adds up
# their figures.     run-soak.sh SOAK_BINARY TOTAL PROCS
# A cross build's soak runs under the emulator ZELVO_TEST_EMULATOR names (words: program, options).
set -euo pipefail
bin=$1 total=$2 procs=$3
per=$(( (total + procs - 1) / procs ))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
read -r -a emulator <<<"${ZELVO_TEST_EMULATOR:-}"
for ((i = 1; i <= procs; i++)); do
    "${emulator[@]}" "$bin" --exchanges "$per" --seed "$i" >"$dir/$i.out" 2>"$dir/$i.err" &
done
status=0
wait || status=1
for ((i = 1; i <= procs; i++)); do
    wait_status=0
    grep -q "failures=0" "$dir/$i.out" || { wait_status=1; status=1; }
    [ $wait_status -eq 0 ] || { echo "seed $i:"; cat "$dir/$i.out" "$dir/$i.err"; }
done
cat "$dir"/*.out | awk -F'[ =]' '
    { for (i = 2; i < NF; i += 2) sum[$i] += $(i + 1) }
    END { printf "soak total: exchanges=%d windows=%d bytes=%d faults=%d failures=%d\n",
          sum["exchanges"], sum["windows"], sum["bytes"], sum["faults"], sum["failures"] }'
exit $status
