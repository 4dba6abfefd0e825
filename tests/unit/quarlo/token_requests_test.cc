// The OAuth token endpoint's answer, read by the Go-rules decoder into a
// string and a Go int.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarlo/token_requests.h"

namespace quarlo {
namespace {

// Decodes into variables that already hold values, which makes it visible when a member is left
// untouched. Keys match without regard to case, as in the ACCESS_TOKEN row.
TEST(DecodeOAuthResponseTest, ReadsTokenAndIntegerExpiryAsGoDoes) {
  struct Case {
    std::string body;
    std::string want_token;
    int64_t want_expires_in;
    std::string want_error;  // empty: success
  };
  // A std::string, so that the rows can append to it with +, which two plain literals do not
  // allow.
  const std::string kField = "json: cannot unmarshal ";
  // The integer rows sit at the edge of the range: 9223372036854775807 is accepted and one more is
  // refused. 1.0 is refused too, because Go wants integer text for an int even when the value is
  // whole.
  const Case cases[] = {
      {R"({"access_token":"t","expires_in":60})", "t", 60, ""},
      {R"({"ACCESS_TOKEN":"t","Expires_In":-5})", "t", -5, ""},
      {R"({"expires_in":9223372036854775807 , "access_token":"t"})", "t", INT64_MAX, ""},
      // null leaves both members as they were.
      {R"({"access_token":null,"expires_in":null})", "old", 7, ""},
      {"null", "old", 7, ""},
      {R"({"other":[1,{"x":2}]})", "old", 7, ""},
      {R"({"expires_in":9223372036854775808})", "old", 7,
       kField + "number 9223372036854775808 into Go struct field oauthTokenResponse.expires_in of type int"},
      {R"({"expires_in":1.0})", "old", 7,
       kField + "number 1.0 into Go struct field oauthTokenResponse.expires_in of type int"},
      {R"({"expires_in":true})", "old", 7,
       kField + "bool into Go struct field oauthTokenResponse.expires_in of type int"},
      {R"({"access_token":{}})", "old", 7,
       kField + "object into Go struct field oauthTokenResponse.access_token of type string"},
      {R"("text")", "old", 7, kField + "string into Go value of type auth.oauthTokenResponse"},
      {R"({"access_token":"t")", "old", 7, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // Set afresh for each row, so that no row sees the result of the one before. "old" and 7 are
    // what the null rows expect back.
    std::string token = "old";
    int64_t expires_in = 7;
    auto decoded = DecodeOAuthResponse(c.body, &token, &expires_in);
    if (c.want_error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.body << ": " << decoded.error().message();
      EXPECT_EQ(token, c.want_token) << c.body;
      EXPECT_EQ(expires_in, c.want_expires_in) << c.body;
    } else {
      // On a failing row only the message is compared, not the two outputs.
      ASSERT_FALSE(decoded.has_value()) << c.body;
      EXPECT_EQ(decoded.error().message(), c.want_error) << c.body;
    }
  }
}

// Both bodies are compared byte for byte, including the order of their members, which differs
// between the two forms.
TEST(TokenBodiesTest, ExactForms) {
  EXPECT_EQ(OAuthJsonBody("id\"1", "s<&>", "https://api.x"),
            R"({"audience":"https://api.x","client_id":"id\"1","client_secret":"s\u003c\u0026\u003e","grant_type":"client_credentials"})");
  // A space becomes + and a real plus becomes %2B, so the two stay distinct after decoding.
  // Without escaping, the & and = in the secret would split it into extra form fields.
  EXPECT_EQ(OAuthFormBody("my id", "a&b+c=d e", "https://api.x"),
            "grant_type=client_credentials&client_id=my+id&client_secret=a%26b%2Bc%3Dd+e&audience=https%3A%2F%2Fapi.x");
}
}  // namespace
}  // namespace quarlo
