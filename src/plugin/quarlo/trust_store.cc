#include "quarlo/trust_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quarlo {
namespace {

// The bytes of the bundle at `path`, read as CertificateStore::Load says.
grafana::Result<std::string> ReadBundle(const std::string& path) {
  auto failure = [&](std::string_view why) {
    return grafana::Fail("cannot use the CA bundle " + path + ": " + std::string(why));
  };
  // Not blocking: opening a FIFO would otherwise wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return failure(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failure("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(kMaxBundleBytes >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > kMaxBundleBytes) return failure(too_large);
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(std::strerror(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A file that grows while it is read is held to the bound too.
    if (have == bytes.size() && have <= kMaxBundleBytes) bytes.resize(std::min(bytes.size() * 2, kMaxBundleBytes + 1));
  }
  if (have > kMaxBundleBytes) return failure(too_large);
  bytes.resize(have);
  return bytes;
}

}  // namespace

TrustStore FindTrustStore(const HostFiles& host) {
  // Set to "" counts as unset, as in Go.
  auto env = [&](const char* name) -> std::string {
    const char* value = host.getenv(name);
    return value != nullptr ? value : "";
  };
  TrustStore store{env("SSL_CERT_FILE"), env("SSL_CERT_DIR")};
  if (!store.empty()) return store;
  for (std::string_view path : kBundlePaths) {
    if (host.is_file(std::string(path))) {
      store.file = path;
      return store;
    }
  }
  for (std::string_view path : kFolderPaths) {
    if (!host.is_dir(std::string(path))) continue;
    if (!store.dirs.empty()) store.dirs += ':';
    store.dirs += path;
  }
  return store;
}

const TrustStore& HostTrustStore() {
  static const TrustStore store = FindTrustStore(HostFiles{
      .getenv = [](const char* name) -> const char* { return std::getenv(name); },
      // stat follows links: distributions keep their bundles as symbolic links.
      .is_file = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      },
      .is_dir = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      },
  });
  return store;
}


grafana::Result<std::shared_ptr<const CertificateStore>> CertificateStore::Load(const TrustStore& paths) {
  if (paths.empty()) return grafana::Fail(std::string(kNoTrustStoreMessage));
  std::shared_ptr<CertificateStore> out(new CertificateStore());
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return grafana::Fail("cannot set up the CA certificates: out of memory");
  out->store_ = store;
  if (!paths.file.empty()) {
    auto bytes = ReadBundle(paths.file);
    if (!bytes) return grafana::Fail(bytes.error());
    BIO* bio = BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()));
    if (bio == nullptr) return grafana::Fail("cannot set up the CA certificates: out of memory");
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // A certificate listed twice is kept once.
      if (X509_STORE_add_cert(store, cert) == 1) ++out->bundle_certificates_;
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the bundle reads as an error
    if (out->bundle_certificates_ == 0) {
      return grafana::Fail("cannot use the CA bundle " + paths.file + ": it holds no PEM certificate");
    }
  }
  if (!paths.dirs.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == nullptr) return grafana::Fail("cannot set up the CA certificates: out of memory");
    // OpenSSL splits the list at ":" itself.
    X509_LOOKUP_add_dir(lookup, paths.dirs.c_str(), X509_FILETYPE_PEM);
  }
  return std::shared_ptr<const CertificateStore>(std::move(out));
}

CertificateStore::~CertificateStore() { X509_STORE_free(static_cast<X509_STORE*>(store_)); }

void CertificateStore::InstallInto(void* ssl_ctx) const {
  // The context takes a reference of its own; the store outlives no one.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store_));
}

const grafana::Result<std::shared_ptr<const CertificateStore>>& HostCertificates() {
  // Never destroyed: connections may still verify while the process exits.
  static const auto* const certificates =
      new grafana::Result<std::shared_ptr<const CertificateStore>>(CertificateStore::Load(HostTrustStore()));
  return *certificates;
}

}  // namespace quarlo
