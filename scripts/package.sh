#!/usr/bin/env bash
# Assembles dist/ as a complete plugin folder from the backend build and the front
# end, then packs it as release/<plugin id>-<version>.zip, the name Grafana's
# packaging gives a zip that serves every platform.
# Usage: scripts/package.sh [BUILD_DIR [ARM64_BUILD_DIR]]
#   (or BUILD_DIR=... ARM64_BUILD_DIR=...; default build/release, build/release-arm64)
# The executables are taken from BUILD_DIR/bin/gpx_quarlo_search_linux_amd64
# and ARM64_BUILD_DIR/bin/gpx_quarlo_search_linux_arm64; the zip holds both,
# and Grafana runs the one named after its host's architecture.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

plugin_id=quarlocloud-search-datasource
executables=(gpx_quarlo_search_linux_amd64 gpx_quarlo_search_linux_arm64)
build=${1:-${BUILD_DIR:-build/release}}
arm64_build=${2:-${ARM64_BUILD_DIR:-build/release-arm64}}

fail() { echo "package: $*" >&2; exit 1; }

# The version comes from the CMake project so the binary and plugin.json agree.
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "cannot read the version from CMakeLists.txt"
today=$(date -u +%Y-%m-%d)

binaries=("$build/bin/${executables[0]}" "$arm64_build/bin/${executables[1]}")
for binary in "${binaries[@]}"; do
  [ -f "$binary" ] || fail "missing $binary (build the backend first: scripts/build.sh)"
done

# Front end: rebuild the bundle when the dependencies are installed, else use the last one.
if [ -d frontend/node_modules ]; then
  (cd frontend && node scripts/bundle.mjs >/dev/null)
fi
[ -f frontend/dist-frontend/module.js ] || fail "missing frontend/dist-frontend/module.js (run scripts/install-deps.sh)"

rm -rf dist
mkdir -p dist/img
sed -e "s/%VERSION%/$version/g" -e "s/%TODAY%/$today/g" packaging/plugin.json > dist/plugin.json
cp frontend/dist-frontend/module.js dist/
[ -f frontend/dist-frontend/module.js.map ] && cp frontend/dist-frontend/module.js.map dist/
cp packaging/img/logo.svg dist/img/
# The screenshots the browser tests take, for the plugin catalogue and the README.
cp docs/*.png dist/img/
cp packaging/README.md packaging/CHANGELOG.md packaging/LICENSE dist/
install -m 0755 "${binaries[@]}" dist/
# A manifest that no longer matches the files makes Grafana refuse the plugin outright.
rm -f dist/MANIFEST.txt

# Check what Grafana will read before packing it.
python3 - "$version" "$today" <<'PY'
import json, sys
meta = json.load(open("dist/plugin.json"))
assert meta["id"] == "quarlocloud-search-datasource", meta["id"]
assert meta["info"]["version"] == sys.argv[1], meta["info"]["version"]
assert meta["info"]["updated"] == sys.argv[2], meta["info"]["updated"]
PY
# Each name must hold the machine code Grafana expects from it.
declare -A machine=([gpx_quarlo_search_linux_amd64]=X86-64 [gpx_quarlo_search_linux_arm64]=AArch64)
for executable in "${executables[@]}"; do
  [ -x "dist/$executable" ] || fail "dist/$executable is not executable"
  readelf -h "dist/$executable" | grep -q "Machine: .*${machine[$executable]}" ||
    fail "dist/$executable is not a ${machine[$executable]} executable"
done

# The folder inside the zip carries the plugin id, as Grafana's plugins folder expects.
zip_name="$plugin_id-$version.zip"
mkdir -p release
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -a dist "$stage/$plugin_id"
rm -f "release/$zip_name"
(cd "$stage" && zip -qr -X "$root/release/$zip_name" "$plugin_id")

echo "packaged dist/ and release/$zip_name"
