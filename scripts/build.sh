#!/usr/bin/env bash
# Builds a release of the plugin: the executables
# dist/gpx_quarlo_search_linux_amd64 and dist/gpx_quarlo_search_linux_arm64
# (mode 0755, fully static, so they start on any x86-64 or 64-bit ARM Linux
# host) with the build record baked in, the complete plugin folder dist/ and
# its zip in release/ (scripts/package.sh). The CMake presets release-amd64
# and release-arm64 configure BUILD_DIR (default build/release) and
# ARM64_BUILD_DIR (default build/release-arm64); the arm64 executable is
# cross-compiled (cmake/aarch64-linux-gnu.cmake). QUARLO_BUILD_TESTS=ON and
# QUARLO_BUILD_BENCH=ON keep the tests and benchmarks configured in those
# folders (scripts/test.sh builds the release in its test folders, so that
# nothing is compiled twice); only the executables are built here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
arm64_build=${ARM64_BUILD_DIR:-build/release-arm64}
build_time_ms=${QUARLO_BUILD_TIME_MS:-$(date +%s%3N)}
options=(-DQUARLO_BUILD_TESTS="${QUARLO_BUILD_TESTS:-OFF}" -DQUARLO_BUILD_BENCH="${QUARLO_BUILD_BENCH:-OFF}"
  -DQUARLO_BUILD_TIME_MS="$build_time_ms")

deps=$(scripts/static-deps.sh)
cmake --preset release-amd64 -B "$build" -DQUARLO_DEPS_DIR="$deps" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target gpx_quarlo_search quarlo-sim plugin-host

# ---- arm64: the same executable, cross-compiled ----
arm64_started=$SECONDS
arm64_deps=$(scripts/static-deps.sh arm64)
cmake --preset release-arm64 -B "$arm64_build" --no-warn-unused-cli -DQUARLO_DEPS_DIR="$arm64_deps" "${options[@]}" \
  >/dev/null
cmake --build "$arm64_build" -j"$(nproc)" --target gpx_quarlo_search
echo "arm64 executable built in $((SECONDS - arm64_started)) s" >&2

scripts/package.sh "$build" "$arm64_build"
