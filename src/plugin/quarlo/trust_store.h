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
// A variable that is set is taken as it is, even when the file is missing.
//
// The certificates are read once per process, on the first HTTPS request,
// and kept in memory for every connection (CertificateStore), so that a
// large bundle costs its reading once. The bundle must be a regular file of
// at most kMaxBundleBytes: anything else (a FIFO would block the reader
// forever) fails every HTTPS request with a message naming the file, e.g.
// "cannot use the CA bundle /run/ca.pem: it is not a regular file". Folders
// are looked into for each certificate a verification needs, as OpenSSL
// does with hashed folders.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "grafana/error.h"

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

// The largest CA bundle that is read: far above any real one (Debian's
// holds about 140 certificates in 220 KB).
inline constexpr size_t kMaxBundleBytes = 16 << 20;

// The certificates of a trust store, in memory. Immutable once loaded; any
// thread may install it into any number of TLS contexts at once.
class CertificateStore {
 public:
  // Reads `paths`: the bundle whole (a regular file of at most
  // kMaxBundleBytes, opened so that no kind of file can block), the folders
  // for later lookups. Fails with kNoTrustStoreMessage when `paths` is
  // empty, with "cannot use the CA bundle <path>: it is not a regular file"
  // (or "...: it is larger than 16 MiB", or the system's reason, e.g. "...: No
  // such file or directory"), and with "cannot use the CA bundle <path>: it
  // holds no PEM certificate".
  static grafana::Result<std::shared_ptr<const CertificateStore>> Load(const TrustStore& paths);

  ~CertificateStore();
  CertificateStore(const CertificateStore&) = delete;
  CertificateStore& operator=(const CertificateStore&) = delete;

  // Makes the OpenSSL context `ssl_ctx` (an SSL_CTX*) verify against these
  // certificates.
  void InstallInto(void* ssl_ctx) const;
  // The certificates read from the bundle.
  size_t bundle_certificates() const { return bundle_certificates_; }

 private:
  CertificateStore() = default;
  void* store_ = nullptr;  // an X509_STORE, owned
  size_t bundle_certificates_ = 0;
};

// HostTrustStore() loaded once per process, on first use, from any thread.
const grafana::Result<std::shared_ptr<const CertificateStore>>& HostCertificates();

}  // namespace quarlo
