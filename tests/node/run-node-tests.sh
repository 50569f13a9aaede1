#!/usr/bin/env bash
# The Node.js package as its users meet it: the tarball installed with npm into a new folder
# (koffi from the npm registry, nothing compiled), its TypeScript declarations checked against a
# program that uses every name, the README's example run against the simulator, and the
# package's tests run against the installed copy.
#   run-node-tests.sh TARBALL NATIVE_BUILD_DIR
set -euo pipefail
tarball=$(realpath "$1")
build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
unset ZELVO_LIBRARY  # the library inside the package, as a user gets it

cd "$work"
npm init -y >/dev/null
npm install --no-audit --no-fund "$tarball" typescript@5 @types/node@20 >npm.log 2>&1 ||
    { cat npm.log; echo "npm install of $tarball failed"; exit 1; }
echo "installed: $(node -p 'require("zelvo/package.json").name + " " + require("zelvo/package.json").version')"

# Every name in the declarations, used as a TypeScript program would.
cp "$here/uses_every_name.ts" .
npx --no-install tsc --strict --noEmit --module commonjs --target es2022 --moduleResolution node \
    uses_every_name.ts || { echo "the declarations do not check"; exit 1; }
echo "typescript: the declarations check"

# The README's example, as it stands, against the simulator.
sed -n '/^```js$/,/^```$/p' node_modules/zelvo/README.md | sed '1d;$d' >example.mjs
"$build/tools/zelvo-sim" >sim.txt &
sim_pid=$!
for _ in $(seq 100); do [ -s sim.txt ] && break; sleep 0.05; done
output=$(node example.mjs "$(head -n 1 sim.txt)")
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
grep -q '^ZELVO-SIM 1.0.0 gap$' <<<"$output" && grep -q '^SET F=1234567 V=05 D=890$' <<<"$output" ||
    { echo "the README example printed:"; echo "$output"; exit 1; }
echo "README example: ok"

ZELVO_PACKAGE=$work/node_modules/zelvo ZELVO_SIM=$build/tools/zelvo-sim \
    node --expose-gc --test "$here/../../bindings/node/test/"
