// Where the CA certificates are looked for, on hosts made of a few files.
#include "quarlo/trust_store.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quarlo {
namespace {

struct FakeHost {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> dirs;

  HostFiles Files() const {
    return HostFiles{
        .getenv = [this](const char* name) -> const char* {
          auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        .is_file = [this](const std::string& path) { return files.contains(path); },
        .is_dir = [this](const std::string& path) { return dirs.contains(path); },
    };
  }
};

TEST(TrustStoreTest, SearchesAsGoDoes) {
  struct Case {
    const char* what;
    FakeHost host;
    TrustStore want;
  };
  const Case cases[] = {
      {"Debian: its bundle, not its folder",
       {{}, {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem"}, {"/etc/ssl/certs"}},
       {"/etc/ssl/certs/ca-certificates.crt", ""}},
      {"Alpine: the last bundle path",
       {{}, {"/etc/ssl/cert.pem"}, {"/etc/ssl/certs"}},
       {"/etc/ssl/cert.pem", ""}},
      {"RHEL: the first bundle that exists wins",
       {{}, {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/pki/tls/certs/ca-bundle.crt"}, {}},
       {"/etc/pki/tls/certs/ca-bundle.crt", ""}},
      {"no bundle: every well-known folder that exists",
       {{}, {}, {"/etc/ssl/certs", "/etc/pki/tls/certs"}},
       {"", "/etc/ssl/certs:/etc/pki/tls/certs"}},
      {"the environment overrides, even a file that is missing",
       {{{"SSL_CERT_FILE", "/opt/ca.pem"}}, {"/etc/ssl/cert.pem"}, {"/etc/ssl/certs"}},
       {"/opt/ca.pem", ""}},
      {"SSL_CERT_DIR alone, with several folders",
       {{{"SSL_CERT_DIR", "/a:/b"}}, {"/etc/ssl/cert.pem"}, {}},
       {"", "/a:/b"}},
      {"both variables",
       {{{"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/d"}}, {}, {}},
       {"/f.pem", "/d"}},
      {"a variable set to nothing counts as unset",
       {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, {"/etc/ssl/ca-bundle.pem"}, {}},
       {"/etc/ssl/ca-bundle.pem", ""}},
      {"a folder at a bundle's path is no bundle",
       {{}, {}, {"/etc/ssl/cert.pem"}},
       {"", ""}},
      {"nothing at all", {}, {"", ""}},
  };
  for (const Case& c : cases) {
    const TrustStore got = FindTrustStore(c.host.Files());
    EXPECT_EQ(got.file, c.want.file) << c.what;
    EXPECT_EQ(got.dirs, c.want.dirs) << c.what;
    EXPECT_EQ(got.empty(), c.want.file.empty() && c.want.dirs.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quarlo
