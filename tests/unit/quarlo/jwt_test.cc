// Reading the expiry of a login token without verifying it.
#include <gtest/gtest.h>

#include <string>

#include "base64url.h"
#include "quarlo/jwt.h"

namespace quarlo {
namespace {

using testing_support::Base64Url;

// Joins the three encoded segments with dots. The signature is arbitrary text and not computed
// from the other two, so these tokens would fail any real verification.
std::string Jwt(std::string_view header, std::string_view claims, std::string_view signature = "sig") {
  return Base64Url(header) + "." + Base64Url(claims) + "." + Base64Url(signature);
}

constexpr std::string_view kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// Fractions of a second are cut towards zero before the conversion to milliseconds: 12.9 gives 12
// and then 12000, and -5.5 gives -5 and then -5000. Of two "exp" members the last one counts. The
// algorithm has to be a known one, "none" included, but the signature is not checked against it.
TEST(ParseExpFromJwtTest, ReadsWholeSecondsAsMilliseconds) {
  struct {
    std::string token;
    int64_t want;
  } cases[] = {
      {Jwt(kHs256, R"({"exp":1700000000,"sub":"u"})"), 1700000000000},
      {Jwt(kHs256, R"({"exp":12.9})"), 12000},
      {Jwt(kHs256, R"({"exp":-5.5})"), -5000},
      {Jwt(kHs256, R"({"exp":1,"exp":99})"), 99000},
      {Jwt(kHs256, R"({"exp":1e10})"), 10000000000000},
      {Jwt(R"({"alg":"EdDSA"})", R"({"exp":5})"), 5000},
      {Jwt(R"({"alg":"PS512"})", R"({"exp":5})"), 5000},
      {Jwt(R"({"alg":"none"})", R"({"exp":5})", ""), 5000},
      {Jwt(kHs256, R"({"exp":5})", ""), 5000},
  };
  for (const auto& c : cases) {
    auto got = ParseExpFromJwt(c.token);
    ASSERT_TRUE(got.has_value()) << c.token << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.token;
  }
}

// A token that is malformed anywhere is refused, even when its "exp" could be read. That covers
// the header's "alg" as well: it must be a string naming a known algorithm in the exact case, so
// "hs256" fails where "HS256" passes. Cutting the header to 5 characters leaves one over after a
// group of four, which base64 cannot decode.
TEST(ParseExpFromJwtTest, UndecodableTokens) {
  const std::string claims = Base64Url(R"({"exp":5})");
  const std::string header = Base64Url(kHs256);
  const std::string cases[] = {
      "",
      header + "." + claims,                          // two segments
      header + "." + claims + ".c2ln.x",              // four segments
      header + "=." + claims + ".c2ln",               // padding
      Base64Url(kHs256).substr(0, 5) + "." + claims + ".c2ln",  // impossible length
      header + "." + claims + ".c2l+",                // standard alphabet, not url
      header + "." + claims + ".c2l/",
      header + ".e30 ." + "c2ln",                     // blank inside
      Base64Url("not json") + "." + claims + ".c2ln",
      Base64Url("[1]") + "." + claims + ".c2ln",
      Base64Url(R"({"typ":"JWT"})") + "." + claims + ".c2ln",   // no alg
      Base64Url(R"({"alg":5})") + "." + claims + ".c2ln",
      Base64Url(R"({"alg":"HS999"})") + "." + claims + ".c2ln",
      Base64Url(R"({"alg":"hs256"})") + "." + claims + ".c2ln",
      Base64Url("null") + "." + claims + ".c2ln",
      header + "." + Base64Url("[5]") + ".c2ln",
      header + "." + Base64Url("{\"exp\":") + ".c2ln",
      header + "." + Base64Url("{\"exp\":5,\"s\":\"\xff\"}") + ".c2ln",
  };
  for (const auto& token : cases) {
    auto got = ParseExpFromJwt(token);
    ASSERT_FALSE(got.has_value()) << token;
    EXPECT_TRUE(got.error().message().starts_with("failed to parse JWT: ")) << got.error().message();
    // The token never appears in the message.
    if (!token.empty()) {
      // Searching for the claims segment also catches a message that quotes just part of the
      // token.
      EXPECT_EQ(got.error().message().find(claims), std::string::npos) << got.error().message();
    }
  }
}

// These tokens decode properly but hold no expiry to use, and a prefix of their own tells them
// from malformed ones. Zero and -0.0 count as no expiry, a string of digits is not converted, and
// 1e300 does not fit the result. Claims of null end up here, whereas a header of null is a parse
// error.
TEST(ParseExpFromJwtTest, NoUsableExpiry) {
  const std::string cases[] = {
      Jwt(kHs256, R"({"sub":"u"})"),
      Jwt(kHs256, R"({"exp":0})"),
      Jwt(kHs256, R"({"exp":-0.0})"),
      Jwt(kHs256, R"({"exp":null})"),
      Jwt(kHs256, R"({"exp":"1700000000"})"),
      Jwt(kHs256, R"({"exp":true})"),
      Jwt(kHs256, R"({"exp":[1]})"),
      Jwt(kHs256, R"({"exp":1e300})"),
      Jwt(kHs256, "null"),
  };
  for (const auto& token : cases) {
    auto got = ParseExpFromJwt(token);
    ASSERT_FALSE(got.has_value()) << token;
    EXPECT_TRUE(got.error().message().starts_with("failed to get expiration time from JWT: "))
        << got.error().message();
  }
}

}  // namespace
}  // namespace quarlo
