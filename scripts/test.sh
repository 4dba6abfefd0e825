#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test, compiling each
# configuration once:
#   1. build/test: the static x86-64 Release configuration with its tests;
#      unit, integration and load tests (ctest), the layering check's test;
#   2. the release: scripts/build.sh stamps the build record into the
#      executable of build/test (one object recompiled, then linked),
#      cross-builds the arm64 one in build/test-arm64, the same
#      configuration for arm64 with its tests, and packs the zip;
#   3. the x86-64 executable started in an empty root file system; the arm64
#      one and its unit tests (built in build/test-arm64) under qemu-user;
#   4. the front-end tests;
#   5. build/asan: the test suite under AddressSanitizer and
#      UndefinedBehaviorSanitizer; build/tsan: the tests labelled
#      "concurrency" under ThreadSanitizer; each fuzzer briefly. These three
#      link Debian's shared libraries.
# SKIP_SANITIZERS=1 leaves out step 5. At the end come each stage's time and
# verdict, then the failures (with ctest's failed tests), if any.
#
# Where the process holds the privileges the empty-root test needs (as root
# usually does), that test may not skip: a skip there is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# ccache, where installed, makes a second run on the same machine cheap.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi

status=0
stages=()
stage_started=$SECONDS
stage_name=
stage_failed=0
failures=()
stage() {  # NAME: ends the stage running, starts the next
  if [[ -n $stage_name ]]; then
    local verdict=passed
    (( stage_failed )) && verdict=FAILED
    stages+=("$(printf '%-34s %5d s  %s' "$stage_name" $((SECONDS - stage_started)) "$verdict")")
    echo "== $stage_name: $((SECONDS - stage_started)) s, $verdict"
  fi
  stage_name=$1
  stage_started=$SECONDS
  stage_failed=0
  [[ -n $stage_name ]] && echo "== $stage_name"
  return 0
}
# Marks the stage running as failed; the summary at the end repeats WHAT, so
# that a failure far up a long log is still seen at its end.
failed() {  # [WHAT]
  status=1
  stage_failed=1
  failures+=("$stage_name${1:+: $1}")
}
# The tests a ctest run in BUILD_DIR failed, on one line.
ctest_failures() {  # BUILD_DIR
  local log=$1/Testing/Temporary/LastTestsFailed.log
  if [[ -s $log ]]; then echo "failed tests: $(cut -d: -f2 "$log" | paste -sd' ')"; fi
}
# The result of a portable test: 0 passed, 77 skipped (with the reason printed).
portable_result() {  # WHAT EXIT_STATUS
  case $2 in
    0) ;;
    77) echo "$1 was not run (see SKIPPED above)" ;;
    *) failed "$1" ;;
  esac
}

stage "install packages"
scripts/install-deps.sh all

stage "static libraries (amd64, arm64)"
deps=$(scripts/static-deps.sh)
arm64_deps=$(scripts/static-deps.sh arm64)

stage "build amd64 (build/test)"
build=build/test
cmake --preset release-amd64 -B "$build" -DQUARLO_DEPS_DIR="$deps" -DQUARLO_BUILD_TESTS=ON \
  -DQUARLO_BUILD_BENCH=ON -DQUARLO_BUILD_TIME_MS= -DQUARLO_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

stage "ctest amd64"
# The Arrow interoperability test fails rather than skips without its reader;
# the empty-root test runs below, on the release executable.
QUARLO_REQUIRE_INTEROP=1 ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 -E '^empty_root$' ||
  failed "$(ctest_failures "$build")"

# The release as it ships, by the release script: the record stamped into
# the executable of build/test, the arm64 executable cross-built in the
# folder of the arm64 tests, and the zip packed.
stage "release executables and zip"
arm64_build=build/test-arm64
cmake --preset test-arm64 -B "$arm64_build" -DQUARLO_DEPS_DIR="$arm64_deps" >/dev/null
QUARLO_BUILD_TESTS=ON QUARLO_BUILD_BENCH=ON BUILD_DIR=$build ARM64_BUILD_DIR=$arm64_build scripts/build.sh >/dev/null ||
  failed

stage "empty root"
# Where this process holds the privileges the test needs (CAP_SYS_ADMIN for a
# mount namespace, CAP_SYS_CHROOT), a skip is a failure. Root in a container
# that withholds them may still skip.
cap_eff=$((16#$(awk '/^CapEff:/ {print $2}' /proc/self/status)))
if (( (cap_eff >> 21) & 1 && (cap_eff >> 18) & 1 )); then
  export QUARLO_REQUIRE_EMPTY_ROOT=1
fi
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
result=0
tests/portable/empty_root_test.sh dist/gpx_quarlo_search_linux_amd64 "$build/bin" "$version" || result=$?
portable_result "the release executable in an empty root" "$result"

# Builds the arm64 unit tests and benchmarks in build/test-arm64 first.
stage "arm64 under qemu"
result=0
tests/portable/arm64_test.sh dist "$arm64_build" "$build/bin" || result=$?
portable_result "the arm64 executable under qemu" "$result"

stage "front end"
QUARLO_BIN_DIR=$root/$build/bin scripts/test-frontend.sh || failed

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  stage "build asan"
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  stage "ctest asan"
  ctest --preset asan -j"$jobs" || failed "$(ctest_failures build/asan)"

  # The concurrency tests run in one process without gRPC (gRPC comes from
  # Debian built without ThreadSanitizer, whose locks it cannot see).
  stage "build tsan"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j"$jobs"
  stage "ctest tsan"
  ctest --preset tsan -j"$jobs" || failed "$(ctest_failures build/tsan)"

  # Every fuzzer for a short, bounded time (scripts/fuzz.sh SECONDS for longer runs).
  stage "fuzz"
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || failed
fi
stage ""

echo "== time per stage"
printf '%s\n' "${stages[@]}"
if (( ${#failures[@]} )); then
  echo "== failed"
  printf '%s\n' "${failures[@]}"
fi
exit $status
