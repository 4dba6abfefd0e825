// Where the host keeps the CA certificates that server certificates are
// verified against. The plugin is one static executable copied onto any
// Linux host, so it cannot rely on the paths its TLS library was built with;
// it searches the way Go's standard library does, so it trusts what a Go
// plugin on the same host trusts:
//  1. the environment: SSL_CERT_FILE names a PEM bundle, SSL_CERT_DIR one or
//     more folders of hashed certificates separated by ":";
//  2. else the first bundle that exists among the well-known paths of Linux
//     distributions (kBundlePaths, in that order);
//  3. else the well-known folders that exist (kFolderPaths).
// A variable that is set is taken as it is, even when the file is missing:
// the request then fails with the TLS library's own message about it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace quarlo {

struct TrustStore {
  std::string file;  // a PEM bundle, or empty
  std::string dirs;  // folders separated by ":", or empty
  bool empty() const { return file.empty() && dirs.empty(); }
};

inline constexpr std::array<std::string_view, 6> kBundlePaths = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
inline constexpr std::array<std::string_view, 2> kFolderPaths = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The text an HTTPS request fails with when the search found nothing.
inline constexpr std::string_view kNoTrustStoreMessage =
    "no CA certificates were found on this host to verify the server's certificate: set SSL_CERT_FILE "
    "to a file of PEM certificates or SSL_CERT_DIR to a folder of them";

// What the search asks of the host; tests pass their own.
struct HostFiles {
  std::function<const char*(const char* name)> getenv;  // null when unset
  std::function<bool(const std::string& path)> is_file;
  std::function<bool(const std::string& path)> is_dir;
};

// Runs the search above against `host`.
TrustStore FindTrustStore(const HostFiles& host);

// The host's trust store, searched once, on first use, from any thread.
const TrustStore& HostTrustStore();

}  // namespace quarlo
