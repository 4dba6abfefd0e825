#include "quarlo/trust_store.h"

#include <sys/stat.h>

#include <cstdlib>

namespace quarlo {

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

}  // namespace quarlo
