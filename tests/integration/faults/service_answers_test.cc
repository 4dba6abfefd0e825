// What the plugin reads of a service's answer is bounded, and what it shows
// of one holds no secret: a header line with a huge extra member, trailers
// that never end, job ids of megabytes, a sign-in echo wrapped in a JSON
// string, a secret cut in half by the 4 KiB quote, job ids and statuses that
// are the secret. Each case ends its own query with its error (or frame)
// while the process stays alive and small, and every other query of the
// request, and of the neighbouring requests, gets its full frame. The peak
// resident memory is printed after each case.
#include <gmock/gmock.h>

#include <cstdio>

#include "faults_fixture.h"
#include "process_stats.h"

namespace faults_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The plugin's peak resident memory under every case below. The header line
// is read up to 1 MiB and header bytes are never kept, so nothing here needs
// more than a few MiB above the frames of the neighbours.
constexpr int64_t kMaxPeakRssKib = 160 * 1024;

// The data sources' secret is the simulator's, so that sign-ins succeed.
const std::string kSecret(testing_support::kSimClientSecret);

struct AnswerCase {
  const char* name;
  std::string fault;         // members beside path, method and the victim's query text
  std::string error;         // the victim's whole error; "" when it gets a frame
  std::string error_prefix{};  // or its start and end, when it is long
  std::string error_suffix{};
  size_t error_size = 0;
};

using ServiceAnswersTest = FaultsTest;

TEST_F(ServiceAnswersTest, EachAnswerEndsItsOwnQueryWithinBoundedMemory) {
  const std::string secret_across_the_cut = std::string(4090, 'a') + kSecret + std::string(1000, 'b');
  const AnswerCase cases[] = {
      {"a header with a 63 MiB extra member", R"("header_padding_bytes":66060288)",
       "failed to parse json at line 1: the header line is longer than 1 MiB"},
      {"a header with a 512 KiB extra member", R"("header_padding_bytes":524288)", ""},
      {"trailers without end", R"("endless_trailers":true)",
       "failed to read response body: the response trailers are longer than 1 MiB"},
      {"a job id of 8 MiB", R"("job_id_bytes":8388608)",
       "failed to parse json at line 1: the header line is longer than 1 MiB"},
      {"a failed job with an id of 800 KiB", R"("job_id_bytes":819200,"job_status":"failed")", "", "Job job-",
       "... (819200 bytes) ended with status failed", 4 + 4096 + 18 + 25},
      {"the secret across the 4 KiB cut",
       R"("status":500,"content_type":"text/plain","body":")" + secret_across_the_cut + "\"",
       "request failed (500): " + std::string(4090, 'a') + "xxxxxb... (" +
           std::to_string(secret_across_the_cut.size()) + " bytes)"},
      {"half the secret at the end of the service's own quote",
       R"("status":500,"content_type":"text/plain","body":"echo )" + kSecret.substr(0, kSecret.size() - 2) + "\"",
       "request failed (500): echo xxxxx"},
      {"a job id that is the secret", R"("job_id":")" + kSecret + R"(","job_status":"failed")",
       "Job xxxxx ended with status failed"},
      {"a status that is the secret", R"("job_id":"job-s","job_status":")" + kSecret + "\"",
       "Job job-s ended with status xxxxx"},
  };
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats idle = Stats();
  std::printf("[ figures  ] idle: %s\n", idle.ToString().c_str());
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    Neighbours neighbours;
    QueryResult r = SendPastVictimFault(ds, c.fault, &neighbours);
    if (c.error.empty() && c.error_prefix.empty()) {
      ExpectFullFrame(r, "VICTIM");
    } else if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(r, "VICTIM"), c.error);
    } else {
      const std::string error = ErrorOf(r, "VICTIM");
      EXPECT_THAT(error, StartsWith(c.error_prefix));
      EXPECT_THAT(error, EndsWith(c.error_suffix));
      EXPECT_EQ(error.size(), c.error_size);
    }
    if (!r.response.responses().empty()) {
      EXPECT_THAT(r.response.responses().at("VICTIM").error(), Not(HasSubstr(kSecret.substr(0, 4))));
    }
    ExpectOthersServed(r, neighbours, ds, c.name, kMaxPeakRssKib);
  }
  // No log line carries a long job id: every one is cut at 4 KiB.
  for (const LogLine& line : plugin_->Logs()) EXPECT_LT(line.raw.size(), 64u << 10) << line.message;
}

TEST_F(ServiceAnswersTest, SignInEchoWrappedInAJsonStringShowsNoSecret) {
  // Characters JSON escapes, so that the echo carries the secret escaped
  // twice: once by the plugin's login body, once by the wrapping gateway.
  DataSourceConfig ds = DataSource(3);
  const std::string secret = "p&ss\"w<rd>-0123";
  ds.secure_json_data = {{"clientSecret", secret}};
  audit_.AddSecret(R"(p\\u0026ss\\\"w\\u003crd\\u003e-0123)");
  // Three sign-ins: one per query, one for the health check.
  Fault(R"({"path":"/api/v1/auth/login","times":3,"status":401,"echo_body_as_string":true})");
  QueryResult r = Send(ds, {Adhoc("A", "level=error"), Adhoc("B", "level=info")}).get();
  const std::string want =
      R"(failed to add Authorization: login error, status=401, body={"error":"{\"password\":\"xxxxx\",\"username\":\")" +
      std::string(testing_support::kSimClientId) + R"(\"}"})";
  EXPECT_EQ(ErrorOf(r, "A"), want);
  EXPECT_EQ(ErrorOf(r, "B"), want);
  auto health = client_->CheckHealth(MakeHealthRequest(ds));
  EXPECT_EQ(health.response.message(), "failed to load saved search ids: " + want);
  // Another data source of the same service is served in full.
  ExpectHealthy(DataSource(2));
  ExpectFullFrame(Send(DataSource(2), {Adhoc("C", "level=info")}).get(), "C");
}

TEST_F(ServiceAnswersTest, LocalDevelopmentInstancesKeepFewDescriptors) {
  // 300 data sources on a development host ("localhost"), each queried once,
  // ten at a time: the descriptors the plugin keeps afterwards do not grow
  // with the number of instances.
  constexpr int kInstances = 300;
  constexpr int kAtOnce = 10;
  std::string local = sim_->base_url();
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  ExpectHealthy(DataSource(1));
  const ProcessStats idle = Stats();
  for (int first = 0; first < kInstances; first += kAtOnce) {
    std::vector<std::future<QueryResult>> batch;
    for (int i = first; i < first + kAtOnce; ++i) {
      batch.push_back(Send(DataSource(100 + i, std::nullopt, local), {Adhoc("Q", "level=info")}));
    }
    for (auto& b : batch) ExpectFullFrame(b.get(), "Q");
  }
  std::this_thread::sleep_for(milliseconds(200));
  const ProcessStats after = Stats();
  std::printf("[ figures  ] %d local-development instances: descriptors idle %lld, after use %lld\n", kInstances,
              static_cast<long long>(idle.open_fds), static_cast<long long>(after.open_fds));
  // At most 16 pooled handles, each with a wake-up pair and a connection or two.
  EXPECT_LE(after.open_fds, idle.open_fds + 16 * 4);
}

}  // namespace
}  // namespace faults_test
