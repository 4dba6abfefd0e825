#!/usr/bin/env bash
# Builds the libraries for which Debian ships no usable static archive (curl,
# simdjson, prometheus-cpp) from Debian's own source packages, at the version
# installed on this machine, so Debian's patches and version are kept. They
# are installed as static archives with their headers into one prefix, which
# CMake reads as QUARLO_DEPS_DIR:
#
#   scripts/static-deps.sh            # prints the prefix, e.g. build/deps/x86_64-linux-gnu
#   scripts/static-deps.sh arm64      # cross-built: build/deps/aarch64-linux-gnu
#
# The argument is Debian's name of the target architecture (default: the
# build machine's). Another architecture is cross-built with Debian's cross
# compiler and the CMake toolchain file cmake/<multiarch>.cmake, from the
# same source versions as the build machine's packages, so the executables
# of both architectures carry the same libraries.
#
# Each library is rebuilt only when its Debian version or this script (or the
# toolchain file) changes (a stamp file in the prefix records both). The
# sources come through a private apt state in build/deps/apt, so the
# machine's own apt sources and lists are left alone. Needs the packages
# scripts/install-deps.sh installs.
#
# Every library keeps to the features the plugin uses. curl speaks HTTP and
# HTTPS (HTTP/1.1) through OpenSSL, with zlib, proxies, and c-ares as its
# resolver, which reads /etc/hosts and /etc/resolv.conf itself: a static
# executable must never ask the C library's NSS modules for a name. It has no
# built-in CA bundle or path: the plugin finds the host's trust store itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

log() { echo "static-deps: $*" >&2; }
fail() { log "$*"; exit 1; }

build_arch=$(dpkg --print-architecture)
target=${1:-$build_arch}
arch=$(dpkg-architecture -a"$target" -qDEB_HOST_MULTIARCH 2>/dev/null) || fail "unknown architecture $target"
deps=$root/build/deps
prefix=$deps/$arch
work=$deps/work-$arch
recipe=$(sha256sum "$0" | cut -c1-16)
jobs=$(nproc)

# Cross builds: curl's configure takes --host, the CMake builds the toolchain file.
configure_cross=()
cmake_cross=()
if [[ $target != "$build_arch" ]]; then
  toolchain=$root/cmake/$arch.cmake
  [[ -f $toolchain ]] || fail "no toolchain file cmake/$arch.cmake for $target"
  needed=("g++-$arch" "libssl-dev:$target" "libc-ares-dev:$target" "zlib1g-dev:$target")
  for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      fail "$p is not installed; the $target build needs ${needed[*]} (scripts/install-deps.sh installs them)"
  done
  recipe=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
  # configure cannot look for /dev/urandom on another machine's behalf.
  configure_cross=(--host="$arch" --with-random=/dev/urandom)
  cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
mkdir -p "$prefix" "$work" "$deps/src"

# Debian's build flags (hardening included), plus position-independent code so
# the archives also link into the test programs, and one section per function
# so the final link can drop what nothing calls. No debug information: the
# release executable does not carry it either.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(DEB_HOST_ARCH=$target dpkg-buildflags --get CFLAGS) -fPIC -ffunction-sections -fdata-sections -g0"
cxxflags="$(DEB_HOST_ARCH=$target dpkg-buildflags --get CXXFLAGS) -fPIC -ffunction-sections -fdata-sections -g0"
cppflags=$(DEB_HOST_ARCH=$target dpkg-buildflags --get CPPFLAGS)

# The source package and version behind a binary package installed for the
# build machine (libsimdjson-dev and prometheus-cpp-dev cannot be installed
# for a second architecture beside it).
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1:$build_arch" 2>/dev/null ||
    fail "$1 is not installed (run scripts/install-deps.sh)"
}

apt_opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache" -o APT::Sandbox::User=root)
apt_ready=0
apt_prepare() {
  [[ $apt_ready == 1 ]] && return
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
  cat >"$deps/apt/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
EOF
  apt-get "${apt_opts[@]}" update -qq >/dev/null || fail "cannot read Debian's source index"
  apt_ready=1
}

# Unpacks source package $1 at version $2 (patches applied) and prints its folder.
fetch_source() {
  local name=$1 version=$2 upstream=${2#*:}
  upstream=${upstream%-*}
  local dir=$deps/src/$name-$version
  if [[ ! -f $dir/.unpacked ]]; then
    apt_prepare
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" source -qq --only-source "$name=$version" >/dev/null 2>&1) ||
      fail "cannot fetch the source of $name $version"
    touch "$dir/.unpacked"
  fi
  echo "$dir/$name-$upstream"
}

# Runs "build_$1 SOURCE_DIR" unless the stamp says this version and recipe are in place.
build_once() {
  local lib=$1 package=$2 src_name version stamp
  read -r src_name version < <(source_of "$package")
  stamp="$prefix/.stamp-$lib"
  if [[ -f $stamp && $(cat "$stamp") == "$version $recipe" ]]; then
    return
  fi
  log "building $lib from Debian's $src_name $version"
  local started=$SECONDS src
  src=$(fetch_source "$src_name" "$version")
  rm -f "$stamp"
  "build_$lib" "$src" "$version"
  echo "$version $recipe" >"$stamp"
  log "$lib built in $((SECONDS - started)) s"
}

build_curl() {
  local src=$1 version=$2 dir=$work/curl
  rm -rf "$dir" && cp -a "$src" "$dir"
  cd "$dir"
  # Debian applies the GnuTLS and NSS flavour patches last and takes them off
  # again for its OpenSSL build; do the same.
  patch -R -s -p1 <debian/patches/99_nss.patch
  patch -R -s -p1 <debian/patches/90_gnutls.patch
  autoreconf -fi >/dev/null 2>&1 || fail "autoreconf failed for curl"
  CFLAGS="$cflags" CPPFLAGS="$cppflags -DCURL_PATCHSTAMP=\\\"$version\\\"" ./configure -q "${configure_cross[@]}" \
    --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static --with-pic \
    --disable-dependency-tracking --disable-manual \
    --with-openssl --with-zlib --enable-ares \
    --without-ca-bundle --without-ca-path --without-ca-fallback \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt \
    --disable-netrc --disable-cookies --disable-ntlm --disable-ntlm-wb --disable-doh --disable-mime \
    --disable-alt-svc --disable-hsts \
    --without-libpsl --without-librtmp --without-libssh2 --without-libssh --without-nghttp2 \
    --without-ngtcp2 --without-nghttp3 --without-quiche --without-hyper --without-libidn2 \
    --without-brotli --without-zstd --without-gssapi --without-libgsasl >/dev/null ||
    fail "curl's configure failed (see $dir/config.log)"
  make -s -j"$jobs" -C lib >/dev/null
  make -s -C lib install >/dev/null
  make -s -C include install >/dev/null
  make -s install-pkgconfigDATA >/dev/null
  cd "$root"
}

build_simdjson() {
  local src=$1 dir=$work/simdjson
  rm -rf "$dir"
  CXXFLAGS="$cxxflags $cppflags" cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_cross[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DSIMDJSON_DEVELOPER_MODE=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  cmake --install "$dir" >/dev/null
}

build_prometheus() {
  local src=$1 dir=$work/prometheus-cpp
  rm -rf "$dir"
  # Only the core (registry, metric families, text serializer); no HTTP server or push.
  CXXFLAGS="$cxxflags $cppflags -DNDEBUG" cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_cross[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DUSE_THIRDPARTY_LIBRARIES=OFF -DENABLE_PULL=OFF \
    -DENABLE_PUSH=OFF -DENABLE_COMPRESSION=OFF -DENABLE_TESTING=OFF -DGENERATE_PKGCONFIG=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  cmake --install "$dir" >/dev/null
}

build_once curl libcurl4-openssl-dev
build_once simdjson libsimdjson-dev
build_once prometheus prometheus-cpp-dev
echo "$prefix"
