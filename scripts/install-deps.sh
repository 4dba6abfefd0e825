#!/usr/bin/env bash
# Installs the Debian and npm packages one purpose needs, and nothing heavier:
#
#   scripts/install-deps.sh [PART...]        (default: dev)
#
#   dev       build and run the unit, integration and load tests and the demo
#             on Debian's shared libraries (the CMake preset "dev")
#   interop   the independent Arrow reader the interoperability test runs (npm)
#   release   the fully static release and its zip (scripts/static-deps.sh,
#             scripts/build.sh, scripts/package.sh)
#   arm64     the cross-built arm64 release and its tests under qemu
#   frontend  the front end's packages and the browser its tests drive
#   fuzz      clang 16 and its libFuzzer runtime (scripts/fuzz.sh)
#   go        Go and go-plugin, for the reference plugin that
#             bench/start_figures.py --go compares with
#   all       every part above (scripts/test.sh)
#
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
npm_folders=()
part_dev() {
  packages+=(
    build-essential cmake pkg-config ninja-build ccache python3 curl ca-certificates openssl
    libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
    libssl-dev libcpp-httplib-dev libflatbuffers-dev
    libcurl4-openssl-dev libsimdjson-dev prometheus-cpp-dev
    libgtest-dev libgmock-dev
  )
}
node_packages() {
  # Node.js may come from another packaging that bundles npm; add Debian's only when absent.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
}
part_interop() {
  node_packages
  npm_folders+=(tests/interop)
}
part_release() {
  part_dev
  # scripts/static-deps.sh builds curl, simdjson and prometheus-cpp from
  # Debian's sources at the versions of the -dev packages above.
  packages+=(dpkg-dev autoconf automake libtool libc-ares-dev zlib1g-dev zip)
}
part_arm64() {
  part_release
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
}
part_frontend() {
  node_packages
  packages+=(chromium)
  npm_folders+=(frontend)
}
part_fuzz() {
  part_dev
  packages+=(clang-16 libclang-rt-16-dev)
}
part_go() {
  packages+=(golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev)
}
part_all() {
  part_dev
  part_interop
  part_release
  part_arm64
  part_frontend
  part_fuzz
  part_go
}

parts=("$@")
((${#parts[@]})) || parts=(dev)
for part in "${parts[@]}"; do
  case $part in
    dev | interop | release | arm64 | frontend | fuzz | go | all) "part_$part" ;;
    *)
      echo "install-deps: unknown part '$part' (dev, interop, release, arm64, frontend, fuzz, go, all)" >&2
      exit 2
      ;;
  esac
done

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

# Node packages, pinned by the lockfiles.
for folder in "${npm_folders[@]}"; do
  [ -f "$folder/package-lock.json" ] || continue
  # npm ci starts from nothing each time; skip it while the lockfile is the one last installed.
  [[ -f $folder/node_modules/.installed-from && $(cat "$folder/node_modules/.installed-from") == "$(sha256sum <"$folder/package-lock.json")" ]] &&
    continue
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  sha256sum <"$folder/package-lock.json" >"$folder/node_modules/.installed-from"
done
