#!/usr/bin/env bash
# Front-end checks: type check, unit tests (vitest + jsdom), the AMD bundle, a load
# of the bundle through define(), and the editors in headless Chromium.
# Ends with the line "N passed, N failed"; exits non-zero when anything failed.
# One browser test runs the real plugin executable, quarlo-sim and plugin-host from
# QUARLO_BIN_DIR (default build/test/bin, which scripts/test.sh builds first, or
# else build/dev/bin of the development preset); when they are missing, that
# test fails rather than being left out.
set -uo pipefail
# A relative QUARLO_BIN_DIR names a folder from where the script is called.
[[ -n ${QUARLO_BIN_DIR:-} ]] && QUARLO_BIN_DIR=$(realpath -m "$QUARLO_BIN_DIR")
cd "$(dirname "$0")/../frontend"
default_bin=../build/test/bin
[[ -d $default_bin || ! -d ../build/dev/bin ]] || default_bin=../build/dev/bin
QUARLO_BIN_DIR=$(realpath -m "${QUARLO_BIN_DIR:-$default_bin}")
export QUARLO_BIN_DIR

passed=0
failed=0
out=test-output
mkdir -p "$out"

step() { # name, command...: a build step counts as one check
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name"
  fi
}

count_json() { # vitest JSON report -> "passed failed"
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1));' "$1"
}

count_tap() { # node test runner TAP -> "passed failed"
  local p f
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$1" | tail -n1)
  f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$1" | tail -n1)
  echo "${p:-0} ${f:-1}"
}

if [ ! -d node_modules ]; then
  echo "frontend/node_modules is missing: run scripts/install-deps.sh" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

step "type check" npx --no-install tsc --noEmit -p .

echo "== unit tests"
rm -f "$out/vitest.json"
npx --no-install vitest run --reporter=default --reporter=json --outputFile="$out/vitest.json"
if [ -f "$out/vitest.json" ]; then
  read -r p f < <(count_json "$out/vitest.json")
else
  p=0 f=1
fi
passed=$((passed + p)); failed=$((failed + f))

step "bundle dist-frontend/module.js" node scripts/bundle.mjs

echo "== bundle load and browser tests"
rm -f "$out/node-tests.tap"
node --test --test-reporter=tap --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$out/node-tests.tap" \
  test/amd-load.test.mjs test/browser.test.mjs
if [ -f "$out/node-tests.tap" ]; then
  read -r p f < <(count_tap "$out/node-tests.tap")
else
  p=0 f=1
fi
passed=$((passed + p)); failed=$((failed + f))

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
