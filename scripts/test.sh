#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit and
# integration tests (ctest), the front-end tests, and the test suite again in
# an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
status=0
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 || status=1

if [ -x scripts/test-frontend.sh ]; then
  scripts/test-frontend.sh || status=1
fi

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  san=build/asan
  cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARLO_SANITIZE=address,undefined \
    -DQUARLO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$san" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$san" -j"$jobs" --output-on-failure --timeout 600 || status=1
fi
exit $status
