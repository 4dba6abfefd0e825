// Where the CA certificates are looked for, on hosts made of a few files.
#include "quarlo/trust_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <map>
#include <set>
#include <string>

namespace quarlo {
namespace {

// Checks which CA certificate bundle or folders are chosen on a given host, and what loading an
// unusable bundle reports. FakeHost stands in for the machine: Files() turns its map and sets into
// the three callbacks handed to FindTrustStore, so each search case describes a whole host in one
// row. The loading test works on real files in a temporary folder instead, because
// CertificateStore::Load is given only paths, and it compares complete error messages.
struct FakeHost {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> dirs;

  // The callbacks capture this, and getenv returns a pointer into a string held by env, so the
  // FakeHost must outlive the HostFiles and stay unchanged while such a pointer is in use. A name
  // missing from env gives nullptr, but one mapped to an empty text gives an empty C string, so
  // the cases can tell the two apart.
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
  // Each host lists env, files and dirs in that order; each wanted store is a bundle path, then
  // folders joined by colons. A bundle that is found ends the search, so the Debian row wants no
  // folders although /etc/ssl/certs exists.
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
    // A store with folders but no bundle, as in the SSL_CERT_DIR row, must not count as empty.
    EXPECT_EQ(got.empty(), c.want.file.empty() && c.want.dirs.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quarlo

namespace quarlo {
namespace {

// Loading fails with a message naming the bundle, without blocking on a
// FIFO and without reading more than the bound.
TEST(CertificateStoreTest, UnusableBundlesFailClearly) {
  // mkdtemp writes the folder's real name over the X characters, so this must be a writable array
  // and not a pointer to a literal.
  char pattern[] = "/tmp/certificate-store-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(mkfifo((dir + "/fifo.pem").c_str(), 0600), 0);
  std::ofstream(dir + "/junk.pem") << "not a certificate\n";
  { std::ofstream big(dir + "/big.pem"); }
  // One byte past the bound is the smallest size that must be refused.
  std::filesystem::resize_file(dir + "/big.pem", kMaxBundleBytes + 1);  // sparse: costs no disk
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {dir + "/fifo.pem", "cannot use the CA bundle " + dir + "/fifo.pem: it is not a regular file"},
      {dir, "cannot use the CA bundle " + dir + ": it is not a regular file"},
      {dir + "/missing.pem", "cannot use the CA bundle " + dir + "/missing.pem: No such file or directory"},
      {dir + "/big.pem", "cannot use the CA bundle " + dir + "/big.pem: it is larger than 16 MiB"},
      {dir + "/junk.pem", "cannot use the CA bundle " + dir + "/junk.pem: it holds no PEM certificate"},
      {"", std::string(kNoTrustStoreMessage)},
  };
  for (const Case& c : cases) {
    auto loaded = CertificateStore::Load(TrustStore{c.file, ""});
    ASSERT_FALSE(loaded.has_value()) << c.file;
    EXPECT_EQ(loaded.error().message(), c.error);
  }
  // Folders alone are looked into later, certificate by certificate.
  auto folders = CertificateStore::Load(TrustStore{"", dir});
  ASSERT_TRUE(folders.has_value()) << folders.error().message();
  // Without a bundle path the count stays zero, and the junk and oversized files lying in dir do
  // not make loading fail.
  EXPECT_EQ((*folders)->bundle_certificates(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarlo
