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
trap 'rm -rf "$work"' EXIT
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

# The package README's example and the project README's, as they stand, against the simulator,
# and what they print.
/usr/bin/python3 "$here/../docs/run_samples.py" --build "$build" --only js --node-project "$work" \
    --documents node_modules/zelvo/README.md --documents "$here/../../README.md" "$here/../.." ||
    exit 1
echo "README example: ok"

ZELVO_PACKAGE=$work/node_modules/zelvo ZELVO_SIM=$build/tools/zelvo-sim \
    node --expose-gc --test "$here/../../bindings/node/test/"
