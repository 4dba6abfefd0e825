// Bearer tokens against the simulated service: both ways of obtaining one,
// every failure text, the 30-second renewal rule, retry after a failure, and
// one token request for many concurrent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base64url.h"
#include "search_fixture.h"

namespace search_test {
namespace {

// Adds token-specific helpers to the shared fixture. Jwt() makes login tokens, Answer() and
// ExpectSignInFailures() turn a sign-in answer into a simulator fault, and CachedToken() of the
// test peer shows what the API kept afterwards.
class TokensTest : public SearchFixture {
 protected:
  // Joins header, claims and signature with dots, each base64url encoded. The signature is just
  // the text "sig", so the result has the shape of a JWT but no real signature; the callers here
  // need no more, as their claims lack a usable "exp".
  std::string Jwt(std::string_view claims) {
    const auto b64 = testing_support::Base64Url;
    return b64(R"({"alg":"HS256"})") + "." + b64(claims) + "." + b64("sig");
  }
  // Makes `s` fit inside a JSON string by putting a backslash before quotes and backslashes:
  // {"a":1} becomes {\"a\":1}. Control characters pass through unchanged, so a body with a line
  // break would give an invalid fault document.
  static std::string Escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }
  // One way a sign-in answer can fail: the fault on the token path and the
  // failure text (whole, or its start when the rest is the HTTP library's).
  struct SignInFailure {
    std::string name;
    // Pasted as it is after the "path" member, so it needs valid JSON members without outer
    // braces, and a body inside it must already be escaped.
    std::string fault;  // members of the fault on the token path
    std::string want;
    // When true, the message must also be longer than `want`, so a failure that lost its detail
    // doesn't pass.
    bool prefix_only;
  };
  // Each failure on a fresh simulator: the search request fails with the
  // text, the token cache stays empty, and only the token path was asked.
  void ExpectSignInFailures(quarlo::SearchAPI& api, std::string_view token_path,
                            const std::vector<SignInFailure>& cases) {
    for (const auto& c : cases) {
      // Clears the requests recorded for the previous case, which the count of one below relies
      // on. The API object itself is shared by the cases, so a token cached by one case would
      // spoil the next.
      ASSERT_TRUE(sim_->Reset().has_value());
      // For the login path and the fault "reset":true this gives
      // {"path":"/api/v1/auth/login","reset":true}.
      Fault(R"({"path":")" + std::string(token_path) + R"(",)" + c.fault + "}");
      auto got = api.DoGet(kSavedPath, nullptr);
      ASSERT_FALSE(got.has_value()) << c.name;
      if (c.prefix_only) {
        EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
        EXPECT_GT(got.error().message().size(), c.want.size()) << c.name;
      } else {
        EXPECT_EQ(got.error().message(), c.want) << c.name;
      }
      EXPECT_EQ(quarlo::SearchAPITestPeer::CachedToken(api), quarlo::BearerToken{}) << c.name;
      auto requests = Requests();
      // Exactly one request means that the failed sign-in was neither repeated within the call nor
      // followed by the search request.
      EXPECT_EQ(requests.size(), 1u) << c.name;
      for (const auto& r : requests) EXPECT_EQ(r.path, token_path) << c.name;
    }
  }
  // A fault answering `path` once with `status` and `body`.
  void Answer(std::string_view path, int status, std::string_view body) {
    // Limited to one use, so the token request after it gets the simulator's own answer. Only
    // `body` is escaped; `path` must not contain quotes or backslashes.
    Fault(R"({"path":")" + std::string(path) + R"(","times":1,"status":)" + std::to_string(status) +
          R"(,"body":")" + Escaped(body) + R"("})");
  }
};

// Api() gets no environments here, so the simulator's address matches no hosted row and the token
// comes from the login path of the base URL.
TEST_F(TokensTest, LoginFailures) {
  StartSim();
  const std::string base = sim_->base_url();
  const std::string login_url = base + std::string(kLoginPath);
  const std::string prefix = "failed to add Authorization: ";
  // Ordered by the stage that fails: exchange, body, status, JSON decoding, then the JWT and its
  // expiry. Tokens from Jwt() can sit between the escaped quotes without Escaped(), since
  // base64url text and dots need no escaping.
  const std::vector<SignInFailure> cases = {
      {"exchange", R"("reset":true)", prefix + "login http error: Post \"" + login_url + "\": ", true},
      {"body", R"("reset":true,"partial_body":3,"body":"{\"token\":\"abcdef\"}")", prefix + "login error, reading body: ", true},
      {"status", R"("status":503,"body":"down")", prefix + "login error, status=503, body=down", false},
      {"not JSON", R"("status":200,"body":"<html>")", prefix + "login error, decoding body: ", true},
      {"token not a string", R"("status":200,"body":"{\"token\":5}")", prefix + "login error, decoding body: ", true},
      {"not an object", R"("status":200,"body":"[]")", prefix + "login error, decoding body: ", true},
      {"two segments", R"("status":200,"body":"{\"token\":\"e30.e30\"}")",
       prefix + "login error, failed to parse JWT: token is malformed: token contains an invalid number of segments",
       false},
      {"no token", R"("status":200,"body":"{}")", prefix + "login error, failed to parse JWT: token is malformed: ", true},
      {"no exp", R"("status":200,"body":"{\"token\":\")" + Jwt(R"({"sub":"x"})") + R"(\"}")",
       prefix + "login error, failed to parse JWT: failed to get expiration time from JWT: ", true},
      {"exp 0", R"("status":200,"body":"{\"token\":\")" + Jwt(R"({"exp":0})") + R"(\"}")",
       prefix + "login error, failed to parse JWT: failed to get expiration time from JWT: ", true},
      {"exp text", R"("status":200,"body":"{\"token\":\")" + Jwt(R"({"exp":"5"})") + R"(\"}")",
       prefix + "login error, failed to parse JWT: failed to get expiration time from JWT: ", true},
  };
  // The temporary API lives until the end of this full expression, so the reference passed on
  // stays valid for the whole run of cases.
  ExpectSignInFailures(*Api(base), kLoginPath, cases);
  // Wrong credentials: the service's own 401.
  ASSERT_TRUE(sim_->Reset().has_value());
  // The simulator keeps its default client secret, so this mismatch is refused by the service
  // itself rather than by a fault.
  auto wrong = Api(base, "sim-client", "wrong");
  auto got = wrong->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), prefix + R"(login error, status=401, body={"message":"Unauthorized"})");
}

TEST_F(TokensTest, FailedTokenIsRetriedByTheNextRequest) {
  StartSim({.args = {"--saved", "a"}});
  auto api = Api(sim_->base_url());
  Answer(kLoginPath, 500, R"({"message":"down"})");
  auto first = LoadSavedSearchIds(*api);
  ASSERT_FALSE(first.has_value());
  // Three layers show in the text: loading the ids, adding the header, and the login with its
  // status and body.
  EXPECT_EQ(first.error().message(),
            R"(failed to load saved search ids: failed to add Authorization: login error, status=500, body={"message":"down"})");
  EXPECT_EQ(quarlo::SearchAPITestPeer::CachedToken(*api), quarlo::BearerToken{});
  auto second = LoadSavedSearchIds(*api);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The failed login counts too: one request answered by the fault and one that succeeded. A count
  // of 1 would mean that the failure had been remembered.
  EXPECT_EQ(Stat("login_requests"), 2);
  EXPECT_FALSE(quarlo::SearchAPITestPeer::CachedToken(*api)->token.empty());
}

TEST_F(TokensTest, LoginTokenIsReusedUntil30SecondsBeforeItsExpiry) {
  StartSim();
  // Nested inside the fixture's own capture. Its lines move to that one when it is destroyed, so
  // the secret check in TearDown() still covers them.
  LogLines logs;
  auto api = Api(sim_->base_url());
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  const int64_t expires_at = quarlo::SearchAPITestPeer::CachedToken(*api)->expires_at;
  // The cache holds milliseconds, while a JWT "exp" here is in whole seconds, hence no remainder.
  EXPECT_EQ(expires_at % 1000, 0);
  EXPECT_GT(expires_at, quarlo::SystemWallClockMs() + 3500 * 1000);

  // Leaves 30001 ms, one more than the renewal margin, so the cached token must still serve. From
  // here on the API reads this stopped clock instead of the system's.
  now_ms_ = expires_at - 30001;
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("login_requests"), 1);
  auto reuse = logs.WithMessage("Reusing cached bearer token");
  ASSERT_EQ(reuse.size(), 1u);
  EXPECT_NE(reuse[0].find("\"ExpiresAt\":" + std::to_string(expires_at)), std::string::npos) << reuse[0];

  // Leaves exactly 30000 ms. The boundary itself belongs to renewal, so a change from "at most" to
  // "less than" 30 seconds would fail here.
  now_ms_ = expires_at - 30000;
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("login_requests"), 2);
  // Two, because the very first fetch logs the same message as the renewal; the request between
  // them logged only the reuse.
  EXPECT_EQ(logs.WithMessage("Refreshing bearer token").size(), 2u);
  ASSERT_EQ(logs.WithMessage("Refreshing token via local API").size(), 2u);
  EXPECT_NE(logs.WithMessage("Refreshing token via local API")[0].find("\"url\":\"" + sim_->base_url() + "/api/v1/auth/login\""),
            std::string::npos);

  // An expired token is renewed too.
  now_ms_ = quarlo::SearchAPITestPeer::CachedToken(*api)->expires_at + 1;
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("login_requests"), 3);
}

TEST_F(TokensTest, OAuthTokenLifetimeCountsFromTheResponse) {
  StartSim({.args = {"--token-lifetime-s", "60"}});
  LogLines logs;
  // Stopping the clock at a known `t` makes the expiry exact. With a running clock the equality
  // below could miss by a few milliseconds.
  const int64_t t = quarlo::SystemWallClockMs();
  now_ms_ = t;
  // The simulator's own address selects the government staging row, as the audience checked in the
  // log at the end shows.
  auto api = Api(sim_->base_url(), "sim-client", "sim-secret", SimEnvironments());
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  auto token = quarlo::SearchAPITestPeer::CachedToken(*api);
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(token->token.starts_with("sim-at-")) << token->token;
  // Computed from the API's clock and the 60-second lifetime: t + 60000.
  EXPECT_EQ(token->expires_at, t + 60 * 1000);

  // At t + 29999 the token has 30001 ms left and is reused; at t + 30000 it has 30000 ms left and
  // is renewed. This is the same boundary as for login tokens.
  now_ms_ = t + 30 * 1000 - 1;
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("oauth_requests"), 1);
  now_ms_ = t + 30 * 1000;
  ASSERT_TRUE(api->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("oauth_requests"), 2);

  auto lines = logs.WithMessage("Refreshing token via OAuth");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("\"audience\":\"https://api.gov-stg.test\""), std::string::npos) << lines[0];
  // Checked here while the token is at hand; the fixture repeats the check for its known secrets
  // over the whole test.
  EXPECT_FALSE(logs.AnyContains("sim-secret"));
  EXPECT_FALSE(logs.AnyContains(token->token));
}

TEST_F(TokensTest, FormRowSendsTheSecretUnchangedAfterDecoding) {
  // Holds characters with a meaning of their own in form encoding, so a missing or doubled
  // encoding step changes what the service decodes.
  const std::string secret = "a&b+c=d e%";
  // The simulator must expect the same secret, or the sign-in would fail before the encoding could
  // be compared.
  StartSim({.args = {"--client-secret", secret}});
  auto api = Api(sim_->base_url(), "sim-client", secret, SimEnvironments());
  auto got = api->DoGet(kSavedPath, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  const Recorded& token = requests[0];
  EXPECT_EQ(token.path, "/oauth2/ausgovstg/v1/token");
  // In the secret, & becomes %26, + becomes %2B, = becomes %3D, the space becomes + and % becomes
  // %25. Comparing the whole body also fixes the order of the fields.
  EXPECT_EQ(token.body,
            "grant_type=client_credentials&client_id=sim-client&client_secret=a%26b%2Bc%3Dd+e%25"
            "&audience=https%3A%2F%2Fapi.gov-stg.test");
  // HeaderNames() is sorted and keeps repeats, so an added, missing or doubled header fails this
  // comparison.
  EXPECT_EQ(token.HeaderNames(), (std::vector<std::string>{"content-length", "content-type", "host", "user-agent"}));
  EXPECT_EQ(token.Header("content-type"), "application/x-www-form-urlencoded");
  // The other half of the check: the service's decoding gives back the original secret.
  EXPECT_NE(token.fields.find(R"("client_secret":"a&b+c=d e%")"), std::string::npos) << token.fields;
}

TEST_F(TokensTest, JsonRowsSendTheFourMembersInOrder) {
  StartSim();
  const std::string port = std::to_string(sim_->port());
  // Both host names must resolve to the local machine, since the requests really go to the
  // simulator on that port.
  struct {
    std::string base;
    std::string audience;
  } cases[] = {
      {"http://stg.localhost:" + port, "https://api.stg.test"},      // staging row
      {"http://acme.localhost:" + port, "https://api.prod.test"},    // no row matches: production
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    // A new API for each case starts with an empty cache, so requests[0] is the token request of
    // this row.
    auto api = Api(c.base, "sim-client", "sim-secret", SimEnvironments());
    auto got = api->DoGet(kSavedPath, nullptr);
    ASSERT_TRUE(got.has_value()) << c.base << ": " << got.error().message();
    auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/oauth/token");
    // Compared as text rather than as parsed JSON, because the member order audience, client_id,
    // client_secret, grant_type is part of what is tested.
    EXPECT_EQ(requests[0].body, R"({"audience":")" + c.audience +
                                    R"(","client_id":"sim-client","client_secret":"sim-secret","grant_type":"client_credentials"})");
    EXPECT_EQ(requests[0].Header("content-type"), "application/json");
    EXPECT_EQ(requests[0].HeaderCount("authorization"), 0u);
  }
}

TEST_F(TokensTest, HostedSuffixFollowedBySlashUsesTheLogin) {
  StartSim();
  // With the slash the URL no longer ends in ":<port>", so no hosted row applies even though
  // environments are given.
  auto api = Api(sim_->base_url() + "/", "sim-client", "sim-secret", SimEnvironments());
  (void)api->DoGet(kSavedPath, nullptr);
  auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  // The path is appended to the base URL as it stands, so the trailing slash shows up as a double
  // one.
  EXPECT_EQ(requests[0].path, "//api/v1/auth/login");
  EXPECT_EQ(Stat("oauth_requests"), 0);
}

TEST_F(TokensTest, OAuthFailures) {
  StartSim();
  const std::string token_path = "/oauth2/ausgovstg/v1/token";
  const std::string token_url = sim_->base_url() + token_path;
  const std::string prefix = "failed to add Authorization: ";
  // The lifetime must be written as a JSON integer: "60", 60.5 and even 6e1, which equals 60, are
  // refused. The decoding texts name the offending value and field, and are compared whole except
  // where the parser supplies the rest.
  const std::vector<SignInFailure> cases = {
      {"exchange", R"("reset":true)", prefix + "auth http error: Post \"" + token_url + "\": ", true},
      {"body", R"("reset":true,"partial_body":4,"body":"{\"access_token\":\"abc\"}")", prefix + "auth error, reading body: ", true},
      {"status", R"("status":400,"body":"{\"error\":\"unsupported_grant_type\"}")",
       prefix + R"(auth error, status=400, body={"error":"unsupported_grant_type"})", false},
      {"not JSON", R"("status":200,"body":"nope")", prefix + "auth error, decoding body: ", true},
      {"expires_in text", R"("status":200,"body":"{\"access_token\":\"a\",\"expires_in\":\"60\"}")",
       prefix + "auth error, decoding body: json: cannot unmarshal string into Go struct field oauthTokenResponse.expires_in of type int", false},
      {"expires_in fraction", R"("status":200,"body":"{\"access_token\":\"a\",\"expires_in\":60.5}")",
       prefix + "auth error, decoding body: json: cannot unmarshal number 60.5 into Go struct field oauthTokenResponse.expires_in of type int", false},
      {"expires_in exponent", R"("status":200,"body":"{\"access_token\":\"a\",\"expires_in\":6e1}")",
       prefix + "auth error, decoding body: json: cannot unmarshal number 6e1 into Go struct field oauthTokenResponse.expires_in of type int", false},
      {"access_token number", R"("status":200,"body":"{\"access_token\":1}")",
       prefix + "auth error, decoding body: json: cannot unmarshal number into Go struct field oauthTokenResponse.access_token of type string", false},
      {"array", R"("status":200,"body":"[]")",
       prefix + "auth error, decoding body: json: cannot unmarshal array into Go value of type auth.oauthTokenResponse", false},
      {"trailing", R"("status":200,"body":"{} {}")", prefix + "auth error, decoding body: ", true},
  };
  ExpectSignInFailures(*Api(sim_->base_url(), "sim-client", "sim-secret", SimEnvironments()), token_path, cases);
  // Wrong secret, then the next request asks again.
  auto wrong = Api(sim_->base_url(), "sim-client", "wrong", SimEnvironments());
  ASSERT_TRUE(sim_->Reset().has_value());
  // The same API asks twice. As a refused sign-in leaves nothing to reuse, both rounds send a
  // token request, which the count of 2 after the loop confirms.
  for (int i = 0; i < 2; ++i) {
    auto got = wrong->DoGet(kSavedPath, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(prefix + "auth error, status=401, body={")) << got.error().message();
    // The secret sent was "wrong", so finding that word would mean that the error text repeats it.
    EXPECT_EQ(got.error().message().find("wrong"), std::string::npos);
  }
  EXPECT_EQ(Stat("oauth_requests"), 2);
}

TEST_F(TokensTest, OAuthAnswerWithoutLifetimeOrToken) {
  StartSim();
  auto api = Api(sim_->base_url(), "sim-client", "sim-secret", SimEnvironments());
  const std::string token_path = "/oauth2/ausgovstg/v1/token";
  // No expires_in: used for the request that fetched it, renewed by the next.
  Answer(token_path, 200, R"({"access_token":"short-lived"})");
  auto first = api->DoGet(kSavedPath, nullptr);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "Unauthorized");  // the simulator never issued that token
  // No access_token: "Bearer " and nothing after it.
  Answer(token_path, 200, R"({"expires_in":60,"access_token":null})");
  (void)api->DoGet(kSavedPath, nullptr);
  auto requests = Requests();
  // Token and search request, twice over. With fewer, the second call would have reused the token
  // that came without a lifetime.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer short-lived");
  EXPECT_EQ(requests[2].path, token_path);
  // Trailing whitespace of a header value may be stripped on the way, so both spellings count as
  // an empty token.
  EXPECT_TRUE(requests[3].Header("authorization") == "Bearer " || requests[3].Header("authorization") == "Bearer")
      << requests[3].Header("authorization");
  // A null access_token is read as an empty string and cached like any other token, not reported
  // as an error.
  EXPECT_EQ(quarlo::SearchAPITestPeer::CachedToken(*api)->token, "");
}

TEST_F(TokensTest, ConcurrentRequestsShareOneTokenRequest) {
  StartSim({.args = {"--saved", "a"}});
  // A slow login makes every request arrive while it is in flight.
  Fault(R"({"path":"/api/v1/auth/login","times":1,"delay_ms":300})");
  auto api = Api(sim_->base_url());
  // Threads that start only after the delayed login has finished find the token in the cache, so
  // the expected count of one doesn't depend on timing.
  constexpr int kThreads = 32;
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto ids = LoadSavedSearchIds(*api);
      if (ids.has_value()) ++succeeded;
    });
  }
  // The threads use `api` and `succeeded` by reference, so they must end before the results are
  // read and these locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads);
  EXPECT_EQ(Stat("token_requests"), 1);
  std::set<std::string> tokens;
  int searches = 0;
  for (const auto& r : Requests()) {
    if (r.path != kSavedPath) continue;
    ++searches;
    tokens.insert(r.Header("authorization"));
  }
  EXPECT_EQ(searches, kThreads);
  // One distinct header value over 32 searches shows that the waiting requests got the fetched
  // token itself.
  EXPECT_EQ(tokens.size(), 1u);
}

// Equal settings must not lead to a shared token: a and b each log in once, and a's second request
// uses its own cache. A shared cache would give 1 login, no cache 3.
TEST_F(TokensTest, InstancesHaveTheirOwnCaches) {
  StartSim();
  auto a = Api(sim_->base_url());
  auto b = Api(sim_->base_url());
  ASSERT_TRUE(a->DoGet(kSavedPath, nullptr).has_value());
  ASSERT_TRUE(b->DoGet(kSavedPath, nullptr).has_value());
  ASSERT_TRUE(a->DoGet(kSavedPath, nullptr).has_value());
  EXPECT_EQ(Stat("login_requests"), 2);
}

}  // namespace
}  // namespace search_test
