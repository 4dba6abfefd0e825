// The request layer against the simulated service over a real socket: the
// exact headers and URLs sent, the log lines, every failure text of a
// request, redirects, TLS, and which bodies a body sink takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "quarlo_testing/plain_page.h"
#include "search_fixture.h"

namespace search_test {
namespace {

using quarlo::RequestParams;

// Every test of this program runs with proxies configured that lead nowhere:
// requests to loopback hosts must still go straight to the simulator, as Go
// never proxies them.
class DeadProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
};
[[maybe_unused]] const auto* const kDeadProxy = ::testing::AddGlobalTestEnvironment(new DeadProxyEnvironment);

class RequestsTest : public SearchFixture {};

TEST_F(RequestsTest, LoopbackHostsBypassTheEnvironmentsProxy) {
  ASSERT_STREQ(std::getenv("http_proxy"), "http://127.0.0.1:9");
  StartSim({.args = {"--saved", "a"}});
  const std::string port = std::to_string(sim_->port());
  for (const std::string& base : {sim_->base_url(), "http://localhost:" + port, "http://x.localhost:" + port}) {
    auto ids = LoadSavedSearchIds(*Api(base));
    EXPECT_TRUE(ids.has_value()) << base << ": " << ids.error().message();
  }
}

TEST_F(RequestsTest, GetCarriesExactlyAuthorizationAndUserAgent) {
  StartSim({.args = {"--events", "3"}});
  LogLines logs;
  auto api = Api(sim_->base_url());
  RequestParams params{{"query", {"level=error | x"}}, {"offset", {"0"}}, {"limit", {"10000"}}};
  quarlo_testing::EventCollector events;
  auto page = RunQueryAndGetResults(*api, params, &events);
  ASSERT_TRUE(page.has_value()) << page.error().message();

  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  const Recorded& login = requests[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, kLoginPath);
  EXPECT_EQ(login.body, R"({"password":"sim-secret","username":"sim-client"})");
  EXPECT_EQ(login.HeaderNames(), (std::vector<std::string>{"content-length", "content-type", "host", "user-agent"}));
  EXPECT_EQ(login.Header("content-type"), "application/json");
  EXPECT_EQ(login.Header("user-agent"), "quarlo-search-grafana-plugin dev");

  const Recorded& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, kQueryPath);
  EXPECT_EQ(get.query, "limit=10000&offset=0&query=level%3Derror+%7C+x");
  EXPECT_EQ(get.HeaderNames(), (std::vector<std::string>{"authorization", "host", "user-agent"}));
  auto token = quarlo::SearchAPITestPeer::CachedToken(*api);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(get.Header("authorization"), "Bearer " + token->token);
  EXPECT_EQ(get.Header("user-agent"), "quarlo-search-grafana-plugin dev");

  auto lines = logs.WithMessage("http GET");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"URL\":\"" + sim_->base_url() + std::string(kQueryPath) +
                          "?limit=10000\\u0026offset=0\\u0026query=level%3Derror+%7C+x\""),
            std::string::npos)
      << lines[0];
  // Neither the token nor the secret reaches a log line.
  EXPECT_FALSE(logs.AnyContains(token->token));
  EXPECT_FALSE(logs.AnyContains("sim-secret"));
}

TEST_F(RequestsTest, PostCarriesContentTypeAndLogsIt) {
  StartSim();
  LogLines logs;
  auto api = Api(sim_->base_url());
  auto body = api->DoPost("/api/v1/m/default_search/search/jobs/job-9/cancel", nullptr, "application/json", "{}");
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "job not found");
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].HeaderNames(),
            (std::vector<std::string>{"authorization", "content-length", "content-type", "host", "user-agent"}));
  EXPECT_EQ(requests[1].body, "{}");
  auto lines = logs.WithMessage("http POST");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"contentType\":\"application/json\""), std::string::npos) << lines[0];
}

TEST_F(RequestsTest, EmptyParameterSetSendsNoQueryString) {
  StartSim({.args = {"--saved", "a"}});
  LogLines logs;
  auto api = Api(sim_->base_url());
  RequestParams none;
  auto body = api->DoGet(kSavedPath, &none);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, kSavedPath);
  EXPECT_EQ(requests[1].query, "");
  auto lines = logs.WithMessage("http GET");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"URL\":\"" + sim_->base_url() + std::string(kSavedPath) + "\""), std::string::npos)
      << lines[0];
}

TEST_F(RequestsTest, TrailingSlashOfTheBaseUrlIsKept) {
  StartSim();
  auto api = Api(sim_->base_url() + "/");
  auto body = api->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(body.has_value());
  // Two slashes reach the service, which knows no such path.
  EXPECT_EQ(body.error().message(), R"(failed to add Authorization: login error, status=404, body={"message":"not found"})");
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "//api/v1/auth/login");
}

// A URL that cannot be parsed fails each kind of request before anything is
// sent: the search requests, the login and the OAuth token request.
TEST_F(RequestsTest, UnparsableUrlsFailBeforeAnythingIsSent) {
  StartSim();
  auto Message = [](const auto& result) { return result ? std::string("no failure") : result.error().message(); };
  auto envs = SimEnvironments();
  envs.government_staging.token_url = "http://127.0.0.1:bad/token";
  auto bad_base = Api("http://127.0.0.1:port");
  auto bad_token_url = Api(sim_->base_url(), "sim-client", "sim-secret", envs);
  auto client = quarlo::HttpClient::NewLocalDevelopment();
  struct {
    std::string name;
    std::function<std::string()> call;
    std::string want;
  } cases[] = {
      {"GET", [&] { return Message(bad_base->DoGet("/x", nullptr)); },
       "failed to create GET request: parse \"http://127.0.0.1:port/x\": invalid port \":port\" after host"},
      {"POST", [&] { return Message(CancelQuery(*bad_base, "j")); },
       "failed to create POST request: parse \"http://127.0.0.1:port/api/v1/m/default_search/search/jobs/j/cancel\": "
       "invalid port \":port\" after host"},
      {"login", [&] { return Message(quarlo::RefreshTokenViaLocalApi("http://h:x", "id", "secret", *client)); },
       "login http error creating request: parse \"http://h:x/api/v1/auth/login\": invalid port \":x\" after host"},
      {"OAuth token", [&] { return Message(bad_token_url->DoGet(kSavedPath, nullptr)); },
       "failed to add Authorization: auth http error creating request: parse \"http://127.0.0.1:bad/token\": "
       "invalid port \":bad\" after host"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_TRUE(Requests().empty()) << c.name;
  }
  EXPECT_FALSE(quarlo::SearchAPITestPeer::CachedToken(*bad_base).has_value());
}

// Each row: a fault on the search request, and the whole failure text (or
// its start, for the HTTP client's own wording).
TEST_F(RequestsTest, FailedExchangesAndResponses) {
  StartSim();
  auto api = Api(sim_->base_url());
  const std::string url = sim_->base_url() + std::string(kSavedPath);
  // The code tells a failed exchange from a body that broke; an answer
  // other than 200 is no failure of the request layer's own.
  using grafana::ErrorCode;
  struct {
    std::string fault;
    std::string want;
    bool prefix_only;
    ErrorCode code;
  } cases[] = {
      {R"("reset":true)", "GET request failed: Get \"" + url + "\": ", true, ErrorCode::kExchange},
      {R"("reset":true,"partial_body":5,"body":"0123456789")", "failed to read response body: ", true,
       ErrorCode::kReadBody},
      {R"("status":401,"body":"{\"message\":\"Unauthorized\"}")", "Unauthorized", false, ErrorCode::kOther},
      {R"("status":500,"body":"{\"message\":\"{\\\"name\\\":\\\"TypeError\\\",\\\"message\\\":\\\"x is undefined\\\"}\"}")",
       "TypeError: x is undefined", false, ErrorCode::kOther},
      {R"("status":500,"body":"{\"message\":\"{\\\"name\\\":\\\"TypeError\\\",\\\"message\\\":\\\"x is undefined\\\",\\\"code\\\":42}\"}")",
       "TypeError: x is undefined (code: 42)", false, ErrorCode::kOther},
      {R"("status":500,"body":"{\"message\":5}")", R"(request failed (500): {"message":5})", false, ErrorCode::kOther},
      {R"("status":500,"body":"{\"message\":\"\"}")", "", false, ErrorCode::kOther},
      {R"("status":502,"body":"<html>Bad Gateway</html>","content_type":"text/html")",
       "request failed (502): <html>Bad Gateway</html>", false, ErrorCode::kOther},
      {R"("status":204,"body":"")", "request failed (204): ", false, ErrorCode::kOther},
      {R"("status":202,"body":"{}")", "request failed (202): {}", false, ErrorCode::kOther},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    // Always: curl, like Go, retries a request whose reused connection broke.
    Fault(R"({"path":")" + std::string(kSavedPath) + R"(",)" + c.fault + "}");
    auto got = api->DoGet(kSavedPath, nullptr);
    ASSERT_FALSE(got.has_value()) << c.fault;
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.fault << " gave " << got.error().message();
      EXPECT_GT(got.error().message().size(), c.want.size()) << c.fault;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.fault;
    }
    EXPECT_EQ(got.error().code(), c.code) << c.fault;
    EXPECT_EQ(got.error().source(), grafana::ErrorSource::kDownstream) << c.fault;
  }
  // The same token served every row: failures of the search request leave it alone.
  EXPECT_EQ(Stat("login_requests"), 0);
}

TEST_F(RequestsTest, PostExchangeFailure) {
  StartSim();
  auto api = Api(sim_->base_url());
  const std::string path = "/api/v1/m/default_search/search/jobs/j/cancel";
  Fault(R"({"path":")" + path + R"(","reset":true})");
  auto got = CancelQuery(*api, "j");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("POST request failed: Post \"" + sim_->base_url() + path + "\": "))
      << got.error().message();
}

TEST_F(RequestsTest, ConnectionRefused) {
  StartSim();
  const std::string base = sim_->base_url();
  sim_->Stop();
  auto got = Api(base)->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("failed to add Authorization: login http error: Post \"" + base +
                                                "/api/v1/auth/login\": "))
      << got.error().message();
  EXPECT_EQ(got.error().code(), grafana::ErrorCode::kExchange);
}

// Each row: a redirect of the first request, the outcome (whole text, or its
// start for the HTTP client's own wording; "" for success), and whether the
// redirected request carries the bearer token (nullopt: it is never sent).
TEST_F(RequestsTest, RedirectsKeepTheTokenOnlyOnTheSameHost) {
  StartSim({.args = {"--saved", "a,b"}});
  const std::string port = std::to_string(sim_->port());
  struct {
    std::string name;
    std::string path;    // asked for
    std::string target;  // where the service redirects it
    std::string want;
    bool prefix_only;
    std::optional<size_t> target_authorization;
    grafana::ErrorCode code;  // of a failure
  } cases[] = {
      {"another host", std::string(kSavedPath), "http://localhost:" + port + std::string(kSavedPath), "Unauthorized",
       false, 0, grafana::ErrorCode::kOther},
      {"the same host", "/old", sim_->base_url() + std::string(kSavedPath), "", false, 1, grafana::ErrorCode::kOther},
      {"another protocol", "/ftp", "ftp://127.0.0.1/x", "GET request failed: ", true, std::nullopt,
       grafana::ErrorCode::kExchange},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    auto api = Api(sim_->base_url());  // 127.0.0.1
    Fault(R"({"path":")" + c.path + R"(","times":1,"redirect":")" + c.target + R"("})");
    auto got = api->DoGet(c.path, nullptr);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_NE(got->view().find("\"a\""), std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      if (c.prefix_only) {
        EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
      } else {
        EXPECT_EQ(got.error().message(), c.want) << c.name;
      }
      EXPECT_EQ(got.error().code(), c.code) << c.name;
    }
    // The login, the first request (with its token), then the redirected one.
    auto requests = Requests();
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[1].path, c.path) << c.name;
    EXPECT_EQ(requests[1].HeaderCount("authorization"), 1u) << c.name;
    if (c.target_authorization) {
      ASSERT_EQ(requests.size(), 3u) << c.name;
      EXPECT_EQ(requests[2].path, kSavedPath) << c.name;
      EXPECT_EQ(requests[2].HeaderCount("authorization"), *c.target_authorization) << c.name;
      EXPECT_EQ(requests[2].Header("user-agent"), "quarlo-search-grafana-plugin dev") << c.name;
    } else {
      EXPECT_EQ(requests.size(), 2u) << c.name;
    }
  }
}

// A redirect that leaves the development hosts (localhost to 127.0.0.1) is
// followed by the shared client: as Go's client, 307 and 308 repeat the
// request, any other status turns it into a GET without body or
// Content-Type; the Authorization header never goes along.
TEST_F(RequestsTest, RedirectLeavingTheDevelopmentHostsDropsAuthorization) {
  StartSim();
  const std::string port = std::to_string(sim_->port());
  const std::string path = "/api/v1/m/default_search/search/jobs/job-9/cancel";
  struct {
    int status;
    std::string method;
    std::string body;
    std::vector<std::string> headers;
  } cases[] = {
      {303, "GET", "", {"host", "user-agent"}},
      {302, "GET", "", {"host", "user-agent"}},
      {301, "GET", "", {"host", "user-agent"}},
      {307, "POST", R"({"a":1})", {"content-length", "content-type", "host", "user-agent"}},
      {308, "POST", R"({"a":1})", {"content-length", "content-type", "host", "user-agent"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    auto api = Api("http://localhost:" + port);
    Fault(R"({"path":")" + path + R"(","times":1,"status":)" + std::to_string(c.status) +
          R"(,"redirect":"http://127.0.0.1:)" + port + R"(/landing"})");
    Fault(R"({"path":"/landing","status":200,"body":"landed"})");
    auto got = api->DoPost(path, nullptr, "application/json", R"({"a":1})");
    ASSERT_TRUE(got.has_value()) << c.status << ": " << got.error().message();
    EXPECT_EQ(got->view(), "landed") << c.status;

    // The login, the POST to the development host, then the redirected request.
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u) << c.status;
    EXPECT_EQ(requests[1].HeaderCount("authorization"), 1u) << c.status;
    const Recorded& landed = requests[2];
    EXPECT_EQ(landed.path, "/landing") << c.status;
    EXPECT_EQ(landed.method, c.method) << c.status;
    EXPECT_EQ(landed.body, c.body) << c.status;
    EXPECT_EQ(landed.HeaderNames(), c.headers) << c.status;
    if (c.method == "POST") {
      EXPECT_EQ(landed.Header("content-type"), "application/json") << c.status;
    }
  }
}

TEST_F(RequestsTest, RedirectsStopAfterTenRequests) {
  StartSim();
  auto api = Api(sim_->base_url());
  // /r0 -> /r1 -> ... : the tenth redirect is not followed.
  for (int i = 0; i < 12; ++i) {
    Fault(R"({"path":"/r)" + std::to_string(i) + R"(","redirect":")" + sim_->base_url() + "/r" +
          std::to_string(i + 1) + R"("})");
  }
  auto got = api->DoGet("/r0", nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("GET request failed: ")) << got.error().message();
  int search_requests = 0;
  for (const auto& r : Requests()) search_requests += r.path.starts_with("/r");
  EXPECT_EQ(search_requests, 10);
  // Nine redirects are followed.
  ASSERT_TRUE(sim_->Reset().has_value());
  for (int i = 0; i < 9; ++i) {
    Fault(R"({"path":"/s)" + std::to_string(i) + R"(","redirect":")" + sim_->base_url() + "/s" +
          std::to_string(i + 1) + R"("})");
  }
  Fault(R"({"path":"/s9","status":200,"body":"arrived"})");
  auto arrived = api->DoGet("/s0", nullptr);
  ASSERT_TRUE(arrived.has_value()) << arrived.error().message();
  EXPECT_EQ(arrived->view(), "arrived");
}

// Each row: faults, the path asked for, what the body sink must have taken,
// and the outcome ("" for success, whose own body is then empty).
TEST_F(RequestsTest, BodySinkTakesTheBodyOfA200Only) {
  StartSim();
  auto api = Api(sim_->base_url());
  struct CollectingSink : quarlo::HttpBodySink {
    bool OnBodyBytes(const char* data, size_t n) override {
      bytes.append(data, n);
      return true;
    }
    std::string bytes;
  };
  struct {
    std::string name;
    std::vector<std::string> faults;
    std::string path;
    std::string streamed;
    std::string want;
    bool prefix_only;
  } cases[] = {
      {"a 200", {R"({"path":"/page","body":"line 1\nline 2\n"})"}, "/page", "line 1\nline 2\n", "", false},
      {"a 200 after a redirect with a body",
       {R"({"path":"/old","redirect":")" + sim_->base_url() + R"(/new","body":"moved"})",
        R"({"path":"/new","body":"arrived"})"},
       "/old", "arrived", "", false},
      {"an error status", {R"({"path":"/page","status":500,"body":"oops"})"}, "/page", "", "request failed (500): oops",
       false},
      {"a 200 cut short",
       {R"({"path":"/page","reset":true,"partial_body":5,"body":"0123456789"})"},
       "/page", "01234", "failed to read response body: ", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    for (const std::string& fault : c.faults) Fault(fault);
    CollectingSink sink;
    auto got = api->DoGet(c.path, nullptr, {}, &sink);
    EXPECT_EQ(sink.bytes, c.streamed) << c.name;
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), 0u) << c.name;
    } else if (c.prefix_only) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << " gave " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST_F(RequestsTest, LocalDevelopmentClientAcceptsASelfSignedCertificate) {
  StartSim({.https = true, .args = {"--saved", "a,b"}});
  const std::string port = std::to_string(sim_->port());
  auto local = Api("https://localhost:" + port);
  auto ids = LoadSavedSearchIds(*local);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  ASSERT_TRUE(ids->has_value());
  EXPECT_EQ(**ids, (std::vector<std::string>{"a", "b"}));

  auto shared = Api("https://127.0.0.1:" + port);
  auto refused = LoadSavedSearchIds(*shared);
  ASSERT_FALSE(refused.has_value());
  const std::string& message = refused.error().message();
  EXPECT_TRUE(message.starts_with("failed to load saved search ids: failed to add Authorization: login http error: Post \"https://127.0.0.1:" +
                                  port + "/api/v1/auth/login\": "))
      << message;
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
}

TEST_F(RequestsTest, PasswordInTheBaseUrlStaysOutOfLogsAndErrors) {
  StartSim();
  LogLines logs;
  const std::string base = "http://user:topsecret@127.0.0.1:" + std::to_string(sim_->port());
  sim_->Stop();
  auto got = Api(base)->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().find("topsecret"), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find("user:xxxxx@"), std::string::npos) << got.error().message();
  EXPECT_FALSE(logs.AnyContains("topsecret"));
}

TEST_F(RequestsTest, ATokenWithALineBreakIsNeverSentAsAHeader) {
  StartSim();
  auto envs = SimEnvironments();
  Fault(R"({"path":"/oauth2/ausgovstg/v1/token","status":200,"body":"{\"access_token\":\"x\\r\\nInjected: 1\",\"expires_in\":60}"})");
  auto api = Api(sim_->base_url(), "sim-client", "sim-secret", envs);
  auto got = api->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "GET request failed: Get \"" + sim_->base_url() + std::string(kSavedPath) +
                                       "\": net/http: invalid header field value for \"Authorization\"");
  for (const auto& r : Requests()) EXPECT_EQ(r.HeaderCount("injected"), 0u);
}

}  // namespace
}  // namespace search_test
