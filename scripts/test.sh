#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit,
# integration and load tests (ctest), the release executable started in an
# empty root file system, the arm64 release executable and tests under
# qemu-user, the front-end tests, the test suite
# again in an AddressSanitizer + UndefinedBehaviorSanitizer build, the
# concurrency tests in a ThreadSanitizer build, and each fuzzer briefly.
# SKIP_SANITIZERS=1 leaves out the sanitizer builds and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/static-deps.sh >/dev/null
jobs=$(nproc)

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
status=0
# The Arrow interoperability test fails rather than skips without its reader.
export QUARLO_REQUIRE_INTEROP=1
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 || status=1

# The release as it ships: built by the release script, then started in an
# empty root file system (no libraries, no CA bundle but a test one).
scripts/build.sh >/dev/null || status=1
portable=0
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tests/portable/empty_root_test.sh dist/gpx_quarlo_search_linux_amd64 build/release/bin "$version" || portable=$?
case $portable in
  0) ;;
  77) echo "the release executable was not tried in an empty root (see SKIPPED above)" ;;
  *) status=1 ;;
esac

# The arm64 release executable, the arm64 unit tests of the host layer and
# the frame builder, and the frames of both architectures, under qemu-user.
arm64_started=$SECONDS
arm64=0
tests/portable/arm64_test.sh dist build/release-arm64 "$build/bin" || arm64=$?
case $arm64 in
  0) ;;
  77) echo "the arm64 executable was not tried under qemu (see SKIPPED above)" ;;
  *) status=1 ;;
esac
echo "arm64 tests under qemu: $((SECONDS - arm64_started)) s"

if [ -x scripts/test-frontend.sh ]; then
  scripts/test-frontend.sh || status=1
fi

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  san=build/asan
  cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARLO_SANITIZE=address,undefined \
    -DQUARLO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$san" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$san" -j"$jobs" --output-on-failure --timeout 600 -LE load || status=1

  # The concurrency tests that run in one process without gRPC (gRPC comes
  # from Debian built without ThreadSanitizer, whose locks it cannot see).
  tsan=build/tsan
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_SANITIZE=thread \
    -DQUARLO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tsan" -j"$jobs" --target unit_grafana unit_quarlo integration_search integration_datasource
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$tsan" -j"$jobs" --output-on-failure --timeout 600 \
    -R 'Concurren|MemoryKeeper' -E 'ServicesTest\.|PluginTest\.' || status=1

  # Every fuzzer for a short, bounded time (scripts/fuzz.sh SECONDS for longer runs).
  if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
  fi
fi
exit $status
