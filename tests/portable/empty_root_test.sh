#!/usr/bin/env bash
# Starts the plugin's executable with nothing else around it, as on a host
# that has none of the build machine's libraries or files: a private mount
# namespace and a chroot into a root that holds only the executable, /tmp
# (the host's, bound in so the test host can reach the plugin's socket),
# /etc/hosts, /etc/resolv.conf and a test CA bundle at Alpine's path,
# /etc/ssl/cert.pem. Through plugin-host it then checks:
#  - the executable has no program interpreter and needs no shared library;
#  - the handshake, a health check and a query that pages, against quarlo-sim
#    over HTTPS at a host name only that /etc/hosts knows, so the name is
#    resolved without the C library's NSS and the certificate is verified
#    against the bundle;
#  - a health check against a server whose certificate another CA signed
#    fails with a TLS message.
# Given EXPECTED_VERSION (a release), it also checks the build record:
# -buildinfo and -version answer from it, and the User-Agent of every
# request to the service names the version.
#
# usage: tests/portable/empty_root_test.sh PLUGIN_EXECUTABLE BIN_DIR [EXPECTED_VERSION]
#   BIN_DIR holds quarlo-sim and plugin-host.
# Exits 0 when every check passed, 77 (printing SKIPPED and why) when this
# machine refuses the privileges for a mount namespace and chroot, 1 otherwise.
# With QUARLO_REQUIRE_EMPTY_ROOT=1 (scripts/test.sh sets it when the process
# holds CAP_SYS_ADMIN and CAP_SYS_CHROOT) a skip fails the test instead.
set -euo pipefail
plugin=$(realpath "$1")
bin=$(realpath "$2")
version=${3:-}
name=$(basename "$plugin")
host_name=quarlo-sim.test

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() {
  [[ ${QUARLO_REQUIRE_EMPTY_ROOT:-0} == 1 ]] && fail "$* (QUARLO_REQUIRE_EMPTY_ROOT=1: this machine must run the test)"
  echo "SKIPPED: $*"
  exit 77
}

# ---- the executable is self-contained ----
readelf -l "$plugin" | grep -q "Requesting program interpreter" && fail "$name has a program interpreter"
readelf -d "$plugin" | grep -q "(NEEDED)" && fail "$name needs shared libraries: $(readelf -d "$plugin" | grep NEEDED)"

# ---- the build record of a release ----
if [[ -n $version ]]; then
  out=$(env -i "$plugin" -version) || fail "$name -version failed"
  [[ $out == "$version" ]] || fail "$name -version printed '$out', not $version"
  out=$(env -i "$plugin" -buildinfo) || fail "$name -buildinfo failed"
  [[ $out =~ ^\{\"time\":[1-9][0-9]*,\"pluginID\":\"quarlocloud-search-datasource\",\"version\":\"${version//./\\.}\"\}$ ]] ||
    fail "$name -buildinfo printed '$out'"
  echo "ok: the build record answers -version ($version) and -buildinfo"
fi

# ---- privileges ----
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
unshare -m true 2>/dev/null || skip "no mount namespace here (needs root or CAP_SYS_ADMIN)"
probe=$(mktemp -d)
status=0
unshare -m chroot "$probe" /nonexistent 2>/dev/null || status=$?
[[ $status == 127 ]] || { rm -rf "$probe"; skip "chroot is refused here (needs CAP_SYS_CHROOT)"; }
rm -rf "$probe"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- certificates: the trusted test CA, and another CA nobody trusts ----
cd "$work"
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
make_server_cert() {  # CA NAME: a certificate for the test host name, signed by CA
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host_name" -keyout "$2.key" -out "$2.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\n' "$host_name" >"$2.ext"
  openssl x509 -req -in "$2.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -days 2 \
    -extfile "$2.ext" -out "$2.pem" 2>/dev/null
}
make_ca test-ca
make_ca other-ca
make_server_cert test-ca trusted
make_server_cert other-ca untrusted

# ---- the empty root ----
root=$work/root
mkdir -p "$root/tmp" "$root/etc/ssl"
cp "$plugin" "$root/$name"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host_name" >"$root/etc/hosts"
# Never asked: the test host name is in /etc/hosts. No server listens here.
printf 'nameserver 127.0.0.1\n' >"$root/etc/resolv.conf"
cp test-ca.pem "$root/etc/ssl/cert.pem"

# plugin-host starts this as the plugin: it keeps the process id (each step
# execs the next), enters a mount namespace of its own, binds the host's /tmp
# in for the socket, and starts the executable inside the root.
cat >run-plugin <<EOF
#!/bin/sh
exec unshare -m sh -c 'mount --bind /tmp "\$1/tmp" && exec chroot "\$1" "/\$2"' sh "$root" "$name"
EOF
chmod +x run-plugin

# Runs in this shell (not in a command substitution, whose end would leave
# the server without its parent): sets $port.
start_sim() {  # CERT_NAME: starts quarlo-sim over HTTPS
  local out=$work/sim-$1.out
  "$bin/quarlo-sim" --port 0 --https --cert "$1.pem" --key "$1.key" --events 2500 \
    --client-id c --client-secret s >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do grep -q listening "$out" && break; sleep 0.05; done
  port=$(grep -o 'https://[^ ]*' "$out" | head -1 | sed 's/.*://')
}

start_sim trusted
[[ -n $port ]] || fail "quarlo-sim did not start"
# Make the query page on: the first page brings 1000 of the 2500 events.
curl -sk -XPOST "https://127.0.0.1:$port/__sim/config" -d '{"first_page_limit":1000}' >/dev/null

request() {  # PORT CALLS_JSON
  cat <<EOF
{"datasource": {"id": 1, "uid": "static", "name": "Quarlo", "lastUpdatedMS": 1,
  "jsonData": {"quarloOrgBaseUrl": "https://$host_name:$1", "clientId": "c"},
  "secureJsonData": {"clientSecret": "s"}},
 "calls": $2}
EOF
}
request "$port" '[{"kind":"health"},
  {"kind":"query","queries":[{"refId":"A","json":{"type":"adhoc","query":"*"},"from":"now-1h","to":"now"}]}]' \
  >trusted.json
env -u TMPDIR -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin/plugin-host" --plugin "$work/run-plugin" --request trusted.json --log-level warn \
  --max-rows 0 >trusted.out 2>&1 || { cat trusted.out; fail "plugin-host failed against the trusted server"; }
grep -q "^status: OK" trusted.out || { cat trusted.out; fail "the health check did not pass"; }
grep -q "refId A: status 200" trusted.out || { cat trusted.out; fail "the query failed"; }
grep -q "2500 rows" trusted.out || { cat trusted.out; fail "the query did not bring all 2500 events"; }
echo "ok: handshake, health check and a paging query (2500 events) over HTTPS inside the empty root"
if [[ -n $version ]]; then
  agents=$(curl -sk "https://127.0.0.1:$port/__sim/requests" | grep -o '"user-agent":"[^"]*"' | sort -u)
  [[ -n $agents && $agents == "\"user-agent\":\"quarlo-search-grafana-plugin $version\"" ]] ||
    fail "the requests' User-Agent is not 'quarlo-search-grafana-plugin $version': ${agents:-none}"
  echo "ok: every request to the service says User-Agent: quarlo-search-grafana-plugin $version"
fi

start_sim untrusted
[[ -n $port ]] || fail "the second quarlo-sim did not start"
request "$port" '[{"kind":"health"}]' >untrusted.json
env -u TMPDIR -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin/plugin-host" --plugin "$work/run-plugin" --request untrusted.json --log-level off \
  >untrusted.out 2>&1 || { cat untrusted.out; fail "plugin-host failed against the untrusted server"; }
grep -q "^status: ERROR" untrusted.out || { cat untrusted.out; fail "a certificate of an unknown CA was accepted"; }
grep -qi "certificate" untrusted.out || { cat untrusted.out; fail "the failure does not speak of the certificate"; }
echo "ok: a certificate signed by another CA fails: $(grep '^message:' untrusted.out)"

# Without any CA certificate on the host, an HTTPS request says what to set.
rm "$root/etc/ssl/cert.pem"
env -u TMPDIR -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin/plugin-host" --plugin "$work/run-plugin" \
  --request untrusted.json --log-level off >no-ca.out 2>&1 || { cat no-ca.out; fail "plugin-host failed without CA certificates"; }
grep -q "^message: .*no CA certificates were found.*SSL_CERT_FILE.*SSL_CERT_DIR" no-ca.out ||
  { cat no-ca.out; fail "the health check does not say that no CA certificates were found"; }
echo "ok: without CA certificates: $(grep '^message:' no-ca.out)"
