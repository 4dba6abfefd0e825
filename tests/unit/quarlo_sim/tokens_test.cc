// The simulator's token endpoints and its bearer-token check, driven over
// HTTP as the plugin drives them.
#include <chrono>
#include <string>

#include "sim_test_util.h"

namespace testing_support {
namespace {

constexpr char kQueryPath[] = "/api/v1/m/default_search/search/query?query=x&offset=0&limit=10";

// Collects six bits per character and emits a byte once eight are held. For "eyJ" the values are
// 30, 50 and 9: after two characters acc is 1970 with 12 bits, and 1970 >> 4 is 123, '{'; the
// third gives 34, '"'. Leftover bits at the end are dropped, as unpadded input needs. Padding or
// any other foreign character returns a marker that cannot parse as JSON, so the caller's parse
// check fails.
std::string DecodeBase64Url(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) return "<invalid base64url>";
    // Old bits shift out of the top of the unsigned accumulator; only the low bits not yet emitted
    // matter, so it needs no clearing.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

class SimAuthTest : public SimFixture {
 protected:
  // Runs before each test. The 600 seconds set here are what the expiry and expires_in checks
  // below count on.
  void SetUp() override { StartSim({.args = {"--token-lifetime-s", "600", "--events", "3"}}); }
};

TEST_F(SimAuthTest, LoginIssuesJwtThatAuthorizesServiceRequests) {
  // The clock is read before the login, so the lower bound on exp holds even if a second passes in
  // between. Read afterwards, a token issued at second 99 could be compared with 100 + 600 and
  // miss by one.
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto token = sim_->Login();
  ASSERT_TRUE(token.has_value()) << token.error().message();

  // If there is no first dot, dot1 + 1 wraps to 0 and the second search finds nothing either, so
  // the one assertion on dot2 covers both.
  const size_t dot1 = token->find('.'), dot2 = token->find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos) << *token;
  EXPECT_EQ(token->find('='), std::string::npos) << "base64url must be unpadded";
  auto header = ParseJson(DecodeBase64Url(token->substr(0, dot1)));
  ASSERT_EQ(header.error, simdjson::SUCCESS);
  EXPECT_EQ(Text(header.root["alg"]), "HS256");
  // The claims lie strictly between the dots: with dots at 20 and 60 the piece starts at 21 and is
  // 39 long.
  auto claims = ParseJson(DecodeBase64Url(token->substr(dot1 + 1, dot2 - dot1 - 1)));
  ASSERT_EQ(claims.error, simdjson::SUCCESS);
  EXPECT_EQ(Text(claims.root["sub"]), kSimClientId);
  int64_t exp = 0;
  ASSERT_EQ(claims.root["exp"].get_int64().get(exp), simdjson::SUCCESS);
  EXPECT_GE(exp, now_s + 600);
  // Two seconds of slack allow for a slow login: with now_s at 1000, exp may be 1600 to 1602.
  EXPECT_LE(exp, now_s + 602);

  // The signature is not checked here; the simulator's accepting the token stands for that.
  auto ok = client_->Get(kQueryPath, {{"Authorization", "Bearer " + *token}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(SimAuthTest, RejectsWrongCredentialsAndUnknownOrExpiredTokens) {
  auto wrong = client_->Post("/api/v1/auth/login", R"({"password":"nope","username":"sim-client"})",
                             "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->body, R"({"message":"Unauthorized"})");

  // A lifetime of zero makes the next login return a token that was really issued but has already
  // run out, so the test needs no sleep.
  ASSERT_TRUE(sim_->Config(R"({"token_lifetime_s":0})").has_value());
  auto expired = sim_->Login();
  ASSERT_TRUE(expired.has_value()) << expired.error().message();

  // All four cases must give the same status and body as the failed login, so the answer does not
  // tell a caller why it was refused.
  struct Case {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"no header", {}},
      {"not bearer", {{"Authorization", "Basic c2ltOnNpbQ=="}}},
      {"unknown token", {{"Authorization", "Bearer abc.def.ghi"}}},
      {"expired token", {{"Authorization", "Bearer " + *expired}}},
  };
  for (const auto& c : cases) {
    auto res = client_->Get(kQueryPath, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 401) << c.name;
    EXPECT_EQ(res->body, R"({"message":"Unauthorized"})") << c.name;
  }
}

TEST_F(SimAuthTest, OAuthEndpointsDecodeJsonAndFormBodies) {
  // A secret with the characters that form encoding must carry.
  ASSERT_TRUE(sim_->Config(R"({"client_id":"id 1","client_secret":"a&b+c=d e%"})").has_value());
  // In a form body a space travels as '+', so a real plus must be %2B; a bare '&' would end the
  // field. The secret a&b+c=d e% thus becomes a%26b%2Bc%3Dd+e%25. A decoder must turn '+' into a
  // space before it resolves the percent escapes, or the plus would be lost.
  auto form = client_->Post("/oauth2/aus123/v1/token",
                            "grant_type=client_credentials&client_id=id+1&client_secret=a%26b%2Bc%3Dd+e%25"
                            "&audience=https%3A%2F%2Fapi.example",
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200) << form->body;
  auto answer = ParseJson(form->body);
  ASSERT_EQ(answer.error, simdjson::SUCCESS) << form->body;
  EXPECT_FALSE(Text(answer.root["access_token"]).empty());
  EXPECT_EQ(Int(answer.root["expires_in"]), 600);
  EXPECT_EQ(Text(answer.root["token_type"]), "Bearer");

  // The same credentials check over a JSON body on the other path, this time with a secret that
  // does not match.
  auto json = client_->Post("/oauth/token",
                            R"({"audience":"https://api.example","client_id":"id 1","client_secret":"wrong",)"
                            R"("grant_type":"client_credentials"})",
                            "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 401);

  auto requests = sim_->Requests();
  ASSERT_TRUE(requests.has_value());
  auto record = ParseJson(*requests);
  ASSERT_EQ(record.error, simdjson::SUCCESS);
  auto list = Elements(record.root);
  // Exactly two entries, in the order sent: the refused request is recorded too, and the Config
  // call above is not.
  ASSERT_EQ(list.size(), 2u) << *requests;
  EXPECT_EQ(Text(list[0]["fields"]["client_id"]), "id 1");
  EXPECT_EQ(Text(list[0]["fields"]["client_secret"]), "a&b+c=d e%");
  EXPECT_EQ(Text(list[0]["fields"]["audience"]), "https://api.example");
  EXPECT_EQ(Text(list[1]["fields"]["client_secret"]), "wrong");

  auto stats = sim_->Stats();
  ASSERT_TRUE(stats.has_value());
  auto counters = ParseJson(*stats);
  ASSERT_EQ(counters.error, simdjson::SUCCESS);
  // Both counters include the request answered with 401.
  EXPECT_EQ(Int(counters.root["oauth_requests"]), 2);
  EXPECT_EQ(Int(counters.root["token_requests"]), 2);
}

// Starts its own process rather than using the fixture, since it needs the https option. Login and
// Reset then show that the helper can talk to the simulator in this mode.
TEST(SimHttpsTest, ServesHttpsWithGeneratedCertificate) {
  auto sim = SimProcess::Start({.https = true, .args = {"--events", "2"}});
  ASSERT_TRUE(sim.has_value()) << sim.error().message();
  EXPECT_TRUE((*sim)->base_url().starts_with("https://127.0.0.1:")) << (*sim)->base_url();
  auto token = (*sim)->Login();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_TRUE((*sim)->Reset().has_value());
}

}  // namespace
}  // namespace testing_support
