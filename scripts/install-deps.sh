#!/usr/bin/env bash
# Installs every Debian and npm package the build, tests, benchmarks and demo need.
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build
  dpkg-dev autoconf automake libtool libc-ares-dev zlib1g-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev openssl curl ca-certificates libcpp-httplib-dev libflatbuffers-dev
  # Their versions are the ones scripts/static-deps.sh builds from Debian's
  # sources as static archives; the page benchmark's reference uses libsimdjson-dev.
  libcurl4-openssl-dev libsimdjson-dev prometheus-cpp-dev
  libgtest-dev libgmock-dev
  # The fuzzers are built with clang 16 and its libFuzzer runtime.
  clang-16 libclang-rt-16-dev
  # Go and go-plugin build the reference plugin bench/start_figures.py --go compares with.
  python3 golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev
  chromium zip
)
# Node.js may come from another packaging that bundles npm; add Debian's only when absent.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

# ---- arm64: the cross-built release executable and its tests under qemu ----
# Debian's arm64 libraries beside the machine's own (multiarch). An arm64
# -dev package must carry the very version of its amd64 twin, so apt may
# upgrade an amd64 package here but never removes one. libsimdjson-dev and
# prometheus-cpp-dev have no arm64 form that installs beside the amd64 one;
# scripts/static-deps.sh builds both (and curl) from Debian's sources.
dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
packages+=(
  g++-aarch64-linux-gnu qemu-user-static
  libgrpc++-dev:arm64 libprotobuf-dev:arm64 libssl-dev:arm64 libc-ares-dev:arm64 zlib1g-dev:arm64
  libre2-dev:arm64 libabsl-dev:arm64 libcpp-httplib-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # A package of the second architecture must never take one of the machine's away.
  removed=$(apt-get -s install --no-install-recommends "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p')
  if [[ -n $removed ]]; then
    echo "install-deps: installing ${missing[*]} would remove ${removed//$'\n'/ }; nothing installed" >&2
    exit 1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node packages (pinned by the lockfiles) for the Arrow interoperability check and the front end.
if [ -f tests/interop/package-lock.json ]; then
  (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ -f frontend/package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
