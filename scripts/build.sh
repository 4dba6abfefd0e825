#!/usr/bin/env bash
# Builds a release of the plugin into dist/: the executables
# dist/gpx_quarlo_search_linux_amd64 and dist/gpx_quarlo_search_linux_arm64
# (mode 0755, fully static, so they start on any x86-64 or 64-bit ARM Linux
# host) with the build record baked in, and, when the front end is present,
# the complete plugin folder and its zip. The arm64 executable is
# cross-compiled (cmake/aarch64-linux-gnu.cmake) in ARM64_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
build_time_ms=${QUARLO_BUILD_TIME_MS:-$(date +%s%3N)}

deps=$(scripts/static-deps.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLO_DEPS_DIR="$deps" \
  -DQUARLO_BUILD_TESTS=OFF -DQUARLO_BUILD_BENCH=OFF \
  -DQUARLO_BUILD_TIME_MS="$build_time_ms" >/dev/null
cmake --build "$build" -j"$(nproc)" --target gpx_quarlo_search quarlo-sim plugin-host

# ---- arm64: the same executable, cross-compiled ----
arm64_build=${ARM64_BUILD_DIR:-build/release-arm64}
arm64_started=$SECONDS
arm64_deps=$(scripts/static-deps.sh arm64)
cmake -S . -B "$arm64_build" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUARLO_DEPS_DIR="$arm64_deps" -DQUARLO_BUILD_TESTS=OFF -DQUARLO_BUILD_BENCH=OFF \
  -DQUARLO_BUILD_TIME_MS="$build_time_ms" >/dev/null
cmake --build "$arm64_build" -j"$(nproc)" --target gpx_quarlo_search
echo "arm64 executable built in $((SECONDS - arm64_started)) s" >&2

if [ -x scripts/package.sh ]; then
  scripts/package.sh "$build" "$arm64_build"
else
  mkdir -p dist
  install -m 0755 "$build/bin/gpx_quarlo_search_linux_amd64" "$arm64_build/bin/gpx_quarlo_search_linux_arm64" dist/
fi
echo "built dist/gpx_quarlo_search_linux_amd64 and dist/gpx_quarlo_search_linux_arm64"
