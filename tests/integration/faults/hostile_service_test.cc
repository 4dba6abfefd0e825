// A broken or hostile service: pages without end, lines without end, events
// that each bring a new field, bodies that are not text, lengths that lie,
// a sign-in that quotes the password back, redirects that would carry it
// elsewhere. Each case ends its own query (or health check) with a clear
// answer while the process stays within a memory bound and every other
// query of the request gets its full frame; the figures are printed.
#include <gmock/gmock.h>

#include <cstdio>

#include "faults_fixture.h"
#include "grafana/json_writer.h"
#include "process_stats.h"

namespace faults_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the plugin may hold at its peak, whatever the service sends: the
// largest buffers are a 64 MiB line and a frame at its budget.
constexpr int64_t kMaxPeakRssKib = 512 * 1024;

constexpr std::string_view kFinishedHeader =
    R"({"job":{"id":"job-h","status":"completed"},"isFinished":true,"totalEventCount":)";

std::string Quoted(std::string_view text) {
  std::string out;
  grafana::json::AppendString(&out, text);
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

using HostileServiceTest = FaultsTest;

TEST_F(HostileServiceTest, EachAnswerEndsItsOwnQueryWithinBoundedMemory) {
  // A page of 10 000 events that each name a field of their own: 10^8 cells.
  std::string many_names = std::string(kFinishedHeader) + "10000}\n";
  for (int i = 0; i < 10000; ++i) many_names += "{\"f" + std::to_string(i) + "\":1}\n";
  const std::string latin1_event =
      std::string(kFinishedHeader) + "2}\n{\"s\":\"Gr\xfc\xdf" "e\"}\n{\"s\":\"ok\",\"t\":\"\\ud800!\"}\n";

  struct Case {
    const char* name;
    std::string fault;   // members beside path, method and the victim's query text
    std::string error;   // the victim's whole error; empty when it gets a frame
    size_t rows = 0;     // the victim's rows when it gets a frame
    std::string cell;    // the first value of column "s" when it gets one
  } cases[] = {
      {"a page that never ends", R"("endless":"{\"e\":1}\n")", "", 10000, ""},
      {"a line that never ends", R"("endless":"aaaaaaaa")",
       "failed to parse json at line 22: the line is longer than 64 MiB", 0, ""},
      {"an event with a new field each",
       R"("status":200,"body":)" + Quoted(many_names),
       "the results are too large: more than 20000000 cells (events times fields), since the events carry too "
       "many different fields. Narrow the search or the time range", 0, ""},
      {"a Latin-1 error page", R"("status":502,"content_type":"text/html","body_hex":")" + Hex("Gr\xfc\xdf" "e") + "\"",
       "request failed (502): Gr\xef\xbf\xbd\xef\xbf\xbd" "e", 0, ""},
      {"events with Latin-1 bytes and a lone surrogate", R"("status":200,"body_hex":")" + Hex(latin1_event) + "\"", "",
       2, "Gr\xef\xbf\xbd\xef\xbf\xbd" "e"},
      {"a 1 GiB length announced, a byte sent", R"("status":500,"body":"x","declared_length":1073741824)",
       "failed to read response body: ", 0, ""},
  };
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats idle = Stats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    Neighbours neighbours;
    QueryResult r = SendPastVictimFault(ds, c.fault, &neighbours);
    if (c.error.empty()) {
      ASSERT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
      const auto& victim = r.response.responses().at("VICTIM");
      ASSERT_EQ(victim.status(), 200) << victim.error();
      ASSERT_EQ(victim.frames_size(), 1);
      auto file = grafana::ReadArrowFile(victim.frames(0));
      ASSERT_TRUE(file.has_value()) << file.error().message();
      EXPECT_EQ(file->frame.rows(), c.rows);
      if (!c.cell.empty()) {
        const grafana::Field* s = nullptr;
        for (const auto& f : file->frame.fields()) s = f.name() == "s" ? &f : s;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetString(0), c.cell);
      }
    } else if (c.error.ends_with(": ")) {
      EXPECT_THAT(ErrorOf(r, "VICTIM"), ::testing::StartsWith(c.error));
    } else {
      EXPECT_EQ(ErrorOf(r, "VICTIM"), c.error);
    }
    ExpectOthersServed(r, neighbours, ds, c.name, kMaxPeakRssKib);
  }
  // Nothing is left running: threads and descriptors come back to idle
  // (a few descriptors of kept-alive connections may differ).
  std::this_thread::sleep_for(milliseconds(300));
  const ProcessStats end = Stats();
  std::printf("[ figures  ] idle before: %s\n[ figures  ] idle after:  %s\n", idle.ToString().c_str(),
              end.ToString().c_str());
  EXPECT_LE(end.threads, idle.threads + 2);
  EXPECT_LE(end.open_fds, idle.open_fds + 8);
}

TEST_F(HostileServiceTest, AnswersThatAreNotPagesAreReadOnlyUpToAFewMiB) {
  const DataSourceConfig ds = DataSource(1);
  Fault(R"({"path":"/api/v1/m/default_search/search/saved","endless":"xxxxxxxx"})");
  const ProcessStats before = Stats();
  auto health = client_->CheckHealth(MakeHealthRequest(ds));
  ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
  EXPECT_EQ(health.response.message(),
            "failed to load saved search ids: failed to read response body: the response body is longer than 4 MiB");
  const ProcessStats stats = Stats();
  std::printf("[ figures  ] endless saved-search list: %s\n", stats.ToString().c_str());
  // The answer is held up to 4 MiB (a buffer that doubles: at most 8 MiB).
  EXPECT_LT(stats.peak_rss_kib - before.rss_kib, 32 * 1024);
}

TEST_F(HostileServiceTest, SignInThatQuotesThePasswordBackShowsItNowhere) {
  // Characters that the login body escapes, so that the echo carries the
  // JSON form of the secret rather than the plain one.
  DataSourceConfig ds = DataSource(1);
  ds.secure_json_data = {{"clientSecret", "p&ss<w>rd-0123"}};
  Fault(R"({"path":"/api/v1/auth/login","times":2,"status":401,"echo_body":true})");
  auto health = client_->CheckHealth(MakeHealthRequest(ds));
  ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
  EXPECT_EQ(health.response.message(),
            "failed to load saved search ids: failed to add Authorization: login error, status=401, "
            "body={\"password\":\"xxxxx\",\"username\":\"sim-client\"}");
  auto query = Send(ds, {Adhoc("A", "level=error")}).get();
  EXPECT_THAT(ErrorOf(query, "A"), HasSubstr("\"password\":\"xxxxx\""));
  // The fixture's audit checks every answer and log line for every form of the secret.
  ExpectHealthy(DataSource(2));
}

TEST_F(HostileServiceTest, SignInIsNotRedirectedToAnotherOrigin) {
  auto other = testing_support::SimProcess::Start({.args = {"--events", "1"}});
  ASSERT_TRUE(other.has_value()) << other.error().message();
  const std::string elsewhere = (*other)->base_url() + "/api/v1/auth/login";
  Fault(R"({"path":"/api/v1/auth/login","status":307,"redirect":")" + elsewhere + "\"}");
  auto health = client_->CheckHealth(MakeHealthRequest(DataSource(1)));
  ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
  EXPECT_EQ(health.response.message(),
            "failed to load saved search ids: failed to add Authorization: login http error: Post \"" +
                sim_->base_url() + "/api/v1/auth/login\": refusing to follow a redirect to another origin: " +
                elsewhere);
  auto requests = (*other)->Requests();
  ASSERT_TRUE(requests.has_value());
  EXPECT_THAT(*requests, Not(HasSubstr("auth/login"))) << "the password went to the other server";

  // Within the same origin, the sign-in follows as before.
  ASSERT_TRUE(sim_->Reset().has_value());
  Fault(R"({"path":"/api/v1/auth/login","times":1,"status":307,"redirect":"/api/v1/auth/login"})");
  ExpectHealthy(DataSource(3));
}

TEST_F(HostileServiceTest, RedirectsThatDropTheSendersChoiceOfPeer) {
  // A local-development instance (host "localhost") over HTTPS with a
  // self-signed certificate, which that instance accepts.
  auto secure = testing_support::SimProcess::Start({.https = true, .args = {"--events", "3", "--job-delay-ms", "0"}});
  ASSERT_TRUE(secure.has_value()) << secure.error().message();
  std::string local = (*secure)->base_url();
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  const std::string saved = "/api/v1/m/default_search/search/saved";
  auto redirect = [&](const std::string& target) {
    ASSERT_TRUE((*secure)->AddFault(R"({"path":")" + saved + R"(","times":1,"redirect":")" + target + R"("})").has_value());
  };
  auto health_message = [&] {
    auto health = client_->CheckHealth(MakeHealthRequest(DataSource(7, std::nullopt, local)));
    EXPECT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
    return health.response.message();
  };
  // From https to http, even to the same host: refused.
  redirect(sim_->base_url() + saved);
  EXPECT_EQ(health_message(), "failed to load saved search ids: GET request failed: Get \"" + local + saved +
                                  "\": refusing to follow a redirect from https to http: " + sim_->base_url() + saved);
  // Leaving the development hosts for another HTTPS server: its certificate
  // is verified there, and a self-signed one fails.
  std::string numeric = (*secure)->base_url();
  redirect(numeric + saved);
  EXPECT_THAT(health_message(), HasSubstr("certificate"));
  // Within the development hosts nothing changes.
  redirect(local + saved);
  EXPECT_EQ(health_message(), "Your Quarlo Search data source is working properly.");
  ExpectHealthy(DataSource(2));
}

TEST_F(HostileServiceTest, BaseUrlWithQueryOrFragmentFailsTheUrlCheck) {
  for (std::string suffix : {"?x=1", "#frag"}) {
    auto health = client_->CheckHealth(MakeHealthRequest(DataSource(1, std::nullopt, sim_->base_url() + suffix)));
    ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
    EXPECT_EQ(health.response.status(), pluginv2::CheckHealthResponse::ERROR);
    EXPECT_EQ(health.response.message(),
              "A valid Quarlo Organization URL must be supplied: it may not hold a query (\"?...\") or a fragment "
              "(\"#...\")");
  }
  ExpectHealthy(DataSource(2));
}

TEST_F(HostileServiceTest, OverlongSearchTextFailsWithoutBeingRepeated) {
  const std::string text(300 * 1024, 'q');
  auto r = Send(DataSource(1), {Adhoc("LONG", text), Adhoc("SHORT", "level=error")}).get();
  EXPECT_EQ(ErrorOf(r, "LONG"), "the search text is too long: 307200 bytes, at most 262144 can be sent");
  EXPECT_EQ(Count("GET", kQueryPath, "qqqq"), 0u) << "nothing was sent for it";
  ExpectFullFrame(r, "SHORT");
}

TEST_F(HostileServiceTest, ServiceThatQuotesTheBearerTokenBackShowsItNowhere) {
  // Each answer quotes the request's Authorization header, "Bearer <token>".
  const std::string saved = "/api/v1/m/default_search/search/saved";
  Fault(R"({"path":")" + saved + R"(","times":1,"status":401,"echo_header":"authorization",)"
        R"("body":"{\"message\":\"token {header} is not valid\"}"})");
  auto health = client_->CheckHealth(MakeHealthRequest(DataSource(1)));
  ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
  EXPECT_EQ(health.response.message(), "failed to load saved search ids: token Bearer xxxxx is not valid");

  Fault(R"({"path":")" + std::string(kQueryPath) + R"(","times":1,"status":500,"echo_header":"Authorization"})");
  auto query = Send(DataSource(1), {Adhoc("A", "level=error")}).get();
  EXPECT_EQ(ErrorOf(query, "A"), "request failed (500): Bearer xxxxx");
  // The fixture's audit checks every answer and log line for the tokens the service issued.
  ExpectHealthy(DataSource(2));
}

}  // namespace
}  // namespace faults_test
