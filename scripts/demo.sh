#!/usr/bin/env bash
# Sets up the machine, builds what the demo runs (the plugin's executable,
# the simulated Quarlo Search service and the Grafana stand-in, in the
# development build on Debian's shared libraries: CMake preset "dev"),
# starts the service with sample events and saved searches, and drives the
# plugin as Grafana would: health check, saved-search list, an ad-hoc query
# over the last hour and a saved-search query.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dev
build=${BUILD_DIR:-build/dev}
cmake --preset dev -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target gpx_quarlo_search quarlo-sim plugin-host
bin="$build/bin"

sim_out=$(mktemp)
request=
"$bin/quarlo-sim" --demo --port 0 --client-id demo-client --client-secret demo-secret >"$sim_out" 2>/dev/null &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; rm -f "$sim_out" "$request"' EXIT
for _ in $(seq 100); do grep -q listening "$sim_out" && break; sleep 0.05; done
url=$(grep -o 'http[s]*://[^ ]*' "$sim_out" | head -1)
echo "simulated Quarlo Search service at $url"

request=$(mktemp --suffix=.json)
sed "s|@URL@|$url|g" demo/request.json >"$request"
"$bin/plugin-host" --plugin "$bin/gpx_quarlo_search_linux_amd64" --request "$request" --log-level info
