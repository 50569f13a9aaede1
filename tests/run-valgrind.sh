#!/usr/bin/env bash
# The test binaries, a short soak and a command-line session under valgrind memcheck: no errors,
# and no leaks of the library's own.     run-valgrind.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
export ZELVO_TEST_TIME_SLACK_MS=400  # upper timing bounds only; valgrind slows every call
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-fds=no --quiet)
run() {  # NAME COMMAND...
    local name=$1; shift
    if "${vg[@]}" --log-file="$log/$name.vg" "$@" >"$log/$name.out" 2>&1; then
        echo "valgrind clean: $name"
    else
        # Each failed test's assertions (a tail alone may miss them), then the end of its run.
        echo "valgrind FAILED: $name"
        grep -A12 ': Failure$' "$log/$name.out" | head -200
        tail -30 "$log/$name.out"; cat "$log/$name.vg"; return 1
    fi
}
status=0
run lifecycle_transfer_commands "$build/tests/zelvo_tests" &
run fake_backend "$build/tests/zelvo_fake_backend_tests" &
run host_loading "$build/tests/zelvo_host_loading_tests" &
run soak "$build/tests/soak" --exchanges 60 --seed 7 &
run cli_session "$build/tools/zelvo" --simulate session <<'SESSION' &
version
write 1234567 0x05 890
settings
defaults
SESSION
for job in $(jobs -p); do wait "$job" || status=1; done
exit $status
