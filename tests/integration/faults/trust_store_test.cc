// The CA certificates are read once per process: a verified HTTPS query
// works against a service whose certificate is in SSL_CERT_FILE, and goes on
// working once that file has been replaced by a FIFO, which a second reading
// would wait on for ever. A FIFO in place of the bundle from the start fails
// HTTPS queries at once with a message naming it, while plain HTTP queries
// are served.
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>

#include "../../../tools/quarlo-sim/tls_cert.h"
#include "faults_fixture.h"

namespace faults_test {
namespace {

// A temporary folder holding a certificate for 127.0.0.1 and its key.
class CertificateFolder {
 public:
  CertificateFolder() {
    char pattern[] = "/tmp/trust-store-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    auto cert = quarlo_sim::SelfSignedCert::Generate();
    if (!cert) return;
    BIO* out = BIO_new_file(cert_file().c_str(), "w");
    PEM_write_bio_X509(out, cert->cert.get());
    BIO_free(out);
    out = BIO_new_file(key_file().c_str(), "w");
    PEM_write_bio_PrivateKey(out, cert->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    std::filesystem::copy_file(cert_file(), bundle());
    ready_ = true;
  }
  ~CertificateFolder() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  std::string cert_file() const { return dir_ + "/cert.pem"; }
  std::string key_file() const { return dir_ + "/key.pem"; }
  // What SSL_CERT_FILE names.
  std::string bundle() const { return dir_ + "/bundle.pem"; }
  // Puts a FIFO where the bundle was.
  bool ReplaceBundleWithFifo() const {
    return ::unlink(bundle().c_str()) == 0 && ::mkfifo(bundle().c_str(), 0600) == 0;
  }

 private:
  std::string dir_;
  bool ready_ = false;
};

class TrustStoreTest : public FaultsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs_.ready()) << "cannot write the test certificate";
    if (fifo_from_start_) {
      ASSERT_TRUE(certs_.ReplaceBundleWithFifo());
    }
    environment_.extra["SSL_CERT_FILE"] = certs_.bundle();
    environment_.unset.push_back("SSL_CERT_DIR");
    FaultsTest::SetUp();
  }

  // A simulator started with `options`, kept until the test's end (the
  // secret audit asks it for its tokens then).
  testing_support::SimProcess* StartSim(const testing_support::SimOptions& options) {
    auto sim = testing_support::SimProcess::Start(options);
    EXPECT_TRUE(sim.has_value()) << sim.error().message();
    if (!sim) return nullptr;
    audit_.AddTokensOf(sim->get());
    sims_.push_back(std::move(*sim));
    return sims_.back().get();
  }
  // A simulator serving HTTPS with the folder's certificate.
  testing_support::SimProcess* SecureSim() {
    return StartSim({.args = {"--https", "--cert", certs_.cert_file(), "--key", certs_.key_file(), "--events",
                              std::to_string(kEvents), "--job-delay-ms", "0"}});
  }

  static CallOptions TenSeconds() {
    CallOptions options;
    options.deadline = seconds(10);
    return options;
  }
  // One query on `url` with a 10 s deadline: a thread blocked on a FIFO
  // shows as DEADLINE_EXCEEDED.
  QueryResult QueryOn(int64_t id, const std::string& url) {
    return Send(DataSource(id, std::nullopt, url), {Adhoc("Q", "level=info")}, TenSeconds())
        .get();
  }

  CertificateFolder certs_;
  bool fifo_from_start_ = false;
  std::vector<std::unique_ptr<testing_support::SimProcess>> sims_;
};

TEST_F(TrustStoreTest, BundleIsReadOnceAndKeptForEveryConnection) {
  auto first = SecureSim();
  ASSERT_NE(first, nullptr);
  ExpectFullFrame(QueryOn(1, first->base_url()), "Q");
  ASSERT_TRUE(certs_.ReplaceBundleWithFifo());
  // A new service, so new connections, and queries at once, so new
  // transfers beside the pooled one: all verified against what was read.
  auto second = SecureSim();
  ASSERT_NE(second, nullptr);
  std::vector<std::future<QueryResult>> queries;
  for (int64_t id = 10; id < 16; ++id) {
    queries.push_back(Send(DataSource(id, std::nullopt, second->base_url()), {Adhoc("Q", "level=info")}, TenSeconds()));
  }
  for (auto& q : queries) ExpectFullFrame(q.get(), "Q");
  // A certificate the bundle does not hold is still refused.
  auto* stranger = StartSim({.https = true, .args = {"--events", "1"}});
  ASSERT_NE(stranger, nullptr);
  QueryResult refused = QueryOn(3, stranger->base_url());
  EXPECT_THAT(ErrorOf(refused, "Q"), ::testing::HasSubstr("failed to add Authorization: login http error: Post"));
  EXPECT_THAT(ErrorOf(refused, "Q"), ::testing::HasSubstr("certificate"));
}

class FifoBundleTest : public TrustStoreTest {
 protected:
  FifoBundleTest() { fifo_from_start_ = true; }
};

TEST_F(FifoBundleTest, HttpsFailsAtOnceAndHttpIsServed) {
  auto secure = SecureSim();
  ASSERT_NE(secure, nullptr);
  const std::string want = "cannot use the CA bundle " + certs_.bundle() + ": it is not a regular file";
  for (int64_t id : {1, 2}) {
    QueryResult r = QueryOn(id, secure->base_url());
    EXPECT_THAT(ErrorOf(r, "Q"), ::testing::HasSubstr(want));
  }
  auto health = client_->CheckHealth(MakeHealthRequest(DataSource(1, std::nullopt, secure->base_url())));
  EXPECT_THAT(health.response.message(), ::testing::HasSubstr(want));
  // The simulator of the fixture speaks plain HTTP.
  ExpectFullFrame(QueryOn(4, sim_->base_url()), "Q");
}

}  // namespace
}  // namespace faults_test
