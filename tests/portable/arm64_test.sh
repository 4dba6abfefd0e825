#!/usr/bin/env bash
# The arm64 release executable and arm64 builds of the host layer's and the
# plugin's unit tests, run on this x86-64 machine under qemu-user
# (qemu-aarch64-static, started directly: no binfmt registration needed).
# Checks:
#  - the executable is a static AArch64 executable whose -buildinfo and
#    -version print what the amd64 one prints;
#  - the handshake, a health check and a query that pages, against quarlo-sim
#    over HTTPS, driven by plugin-host; both stay amd64, and plugin-host
#    starts a wrapper that execs qemu on the executable, keeping the pid;
#  - unit_grafana and unit_quarlo (the host layer's and the plugin's unit
#    tests) pass as arm64 programs,
#    and simdjson reads pages with its arm64 kernels;
#  - the results frames that page_summary builds from generated pages
#    (make_page.py's default and wide variants) are the same Arrow bytes on
#    arm64 as on amd64;
#  - page_bench runs: a smoke test only, figures under emulation mean nothing.
# The arm64 test programs are built first, in a cross build folder of their
# own (the CMake preset test-arm64), never in the release's.
#
# usage: tests/portable/arm64_test.sh [DIST_DIR [ARM64_TEST_BUILD_DIR [AMD64_BIN_DIR]]]
#   DIST_DIR             both executables, from scripts/build.sh (default dist)
#   ARM64_TEST_BUILD_DIR where the arm64 test programs are built (default
#                        build/test-arm64; configured here when it is not yet)
#   AMD64_BIN_DIR        quarlo-sim, plugin-host and page_summary for this machine (default build/test/bin)
# Exits 0 when every check passed, 77 (printing SKIPPED and why) when
# qemu-aarch64-static or the arm64 executable is missing, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(realpath "${1:-$root/dist}")
arm64_build=$(realpath -m "${2:-$root/build/test-arm64}")
bin=$(realpath "${3:-$root/build/test/bin}")
plugin=$dist/gpx_quarlo_search_linux_arm64

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

qemu=$(command -v qemu-aarch64-static) || skip "qemu-aarch64-static is not installed (Debian's qemu-user-static)"
[[ -f $plugin ]] || skip "no $plugin (scripts/build.sh makes it)"
for tool in quarlo-sim plugin-host page_summary; do
  [[ -x $bin/$tool ]] || fail "no $bin/$tool for this machine"
done

work=$(mktemp -d)
sim_pid=
trap '[[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null; wait; rm -rf "$work"' EXIT

# ---- the arm64 test programs, in their own folder ----
targets=(unit_grafana unit_quarlo page_summary page_bench)
{ if [[ ! -f $arm64_build/CMakeCache.txt ]]; then
    deps=$("$root/scripts/static-deps.sh" arm64) &&
      (cd "$root" && cmake --preset test-arm64 -B "$arm64_build" -DQUARLO_DEPS_DIR="$deps")
  fi &&
  cmake --build "$arm64_build" -j"$(nproc)" --target "${targets[@]}"; } >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "the arm64 test programs did not build"; }
arm64() { "$qemu" "$@"; }

# ---- the executable ----
readelf -h "$plugin" | grep -q "Machine: .*AArch64" || fail "$plugin is not an AArch64 executable"
readelf -l "$plugin" | grep -q "Requesting program interpreter" && fail "$plugin has a program interpreter"
readelf -d "$plugin" | grep -q "(NEEDED)" && fail "$plugin needs shared libraries"
for flag in -buildinfo -version; do
  want=$("$dist/gpx_quarlo_search_linux_amd64" "$flag")
  got=$(arm64 "$plugin" "$flag") || fail "$flag failed under qemu"
  [[ $got == "$want" ]] || fail "$flag: arm64 prints '$got', amd64 '$want'"
done
echo "ok: static AArch64 executable; -buildinfo and -version as on amd64: $want"

# ---- handshake, health check and a paging query through plugin-host ----
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=test-ca" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null
"$bin/quarlo-sim" --port 0 --https --cert server.pem --key server.key --events 2500 \
  --client-id c --client-secret s --exit-with-parent >sim.out 2>/dev/null &
sim_pid=$!
for _ in $(seq 200); do grep -q listening sim.out && break; sleep 0.05; done
port=$(grep -o 'https://[^ ]*' sim.out | head -1 | sed 's/.*://')
[[ -n $port ]] || fail "quarlo-sim did not start"
# Make the query page on: the first page brings 1000 of the 2500 events.
curl -sk -XPOST "https://127.0.0.1:$port/__sim/config" -d '{"first_page_limit":1000}' >/dev/null

# plugin-host starts this as the plugin; exec keeps the process id.
printf '#!/bin/sh\nexec "%s" "%s"\n' "$qemu" "$plugin" >run-plugin
chmod +x run-plugin
cat >request.json <<EOF
{"datasource": {"id": 1, "uid": "arm64", "name": "Quarlo", "lastUpdatedMS": 1,
  "jsonData": {"quarloOrgBaseUrl": "https://localhost:$port", "clientId": "c"},
  "secureJsonData": {"clientSecret": "s"}},
 "calls": [{"kind":"health"},
  {"kind":"query","queries":[{"refId":"A","json":{"type":"adhoc","query":"*"},"from":"now-1h","to":"now"}]}]}
EOF
"$bin/plugin-host" --plugin "$work/run-plugin" --request request.json --env SSL_CERT_FILE="$work/ca.pem" \
  --log-level warn --max-rows 0 >host.out 2>&1 || { cat host.out; fail "plugin-host failed with the arm64 plugin"; }
grep -q "^status: OK" host.out || { cat host.out; fail "the health check did not pass"; }
grep -q "refId A: status 200" host.out || { cat host.out; fail "the query failed"; }
grep -q "2500 rows" host.out || { cat host.out; fail "the query did not bring all 2500 events"; }
echo "ok: handshake, health check and a paging query (2500 events) over HTTPS under qemu"

# ---- unit tests as arm64 programs ----
# The stop tests run each test in a fresh copy of the test executable, which
# qemu-user cannot start without a binfmt registration; they test no
# architecture-dependent code.
for t in unit_grafana unit_quarlo; do
  arm64 "$arm64_build/$t" --gtest_filter=-ServeStopTest.* >"$t.out" 2>&1 || { tail -40 "$t.out"; fail "$t failed under qemu"; }
  echo "ok: $t: $(grep -E '^\[  PASSED  \]' "$t.out")"
done
kernels=$(grep "^simdjson kernels:" unit_quarlo.out) || fail "unit_quarlo did not name simdjson's kernels"
echo "ok: $kernels"

# ---- the same frames on both architectures ----
for variant in default wide; do
  python3 "$root/tests/portable/make_page.py" --variant "$variant" --events 10000 --out "page-$variant.ndjson"
  "$bin/page_summary" --arrow "amd64-$variant.arrow" "page-$variant.ndjson" >"amd64-$variant.txt"
  arm64 "$arm64_build/bin/page_summary" --arrow "arm64-$variant.arrow" "page-$variant.ndjson" >"arm64-$variant.txt" ||
    fail "page_summary failed under qemu for the $variant page"
  cmp "amd64-$variant.arrow" "arm64-$variant.arrow" || fail "the $variant page's frame differs between amd64 and arm64"
  cmp -s "amd64-$variant.txt" "arm64-$variant.txt" || fail "the $variant page's summary differs between amd64 and arm64"
  echo "ok: $variant page: the same $(stat -c %s "arm64-$variant.arrow") Arrow bytes on both; $(head -1 "arm64-$variant.txt")"
done

# ---- the page benchmark runs (its figures under emulation mean nothing) ----
arm64 "$arm64_build/bin/page_bench" --reps 2 --warmup 0 page-default.ndjson >bench.out 2>&1 ||
  { cat bench.out; fail "page_bench failed under qemu"; }
grep -q "x 10000 rows" bench.out || { cat bench.out; fail "page_bench did not build the 10000 rows"; }
echo "ok: page_bench runs under qemu (smoke test; no figure is meaningful under emulation)"
