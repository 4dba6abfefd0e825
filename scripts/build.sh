#!/usr/bin/env bash
# Builds a release of the plugin into dist/: the executable
# dist/gpx_quarlo_search_linux_amd64 (mode 0755, fully static, so it starts on
# any x86-64 Linux host) with the build record baked in,
# and, when the front end is present, the complete plugin folder and its zip.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
build_time_ms=${QUARLO_BUILD_TIME_MS:-$(date +%s%3N)}

deps=$(scripts/static-deps.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLO_DEPS_DIR="$deps" \
  -DQUARLO_BUILD_TESTS=OFF -DQUARLO_BUILD_BENCH=OFF \
  -DQUARLO_BUILD_TIME_MS="$build_time_ms" >/dev/null
cmake --build "$build" -j"$(nproc)" --target gpx_quarlo_search quarlo-sim plugin-host

if [ -x scripts/package.sh ]; then
  scripts/package.sh "$build"
else
  mkdir -p dist
  install -m 0755 "$build/bin/gpx_quarlo_search_linux_amd64" dist/
fi
echo "built dist/gpx_quarlo_search_linux_amd64"
