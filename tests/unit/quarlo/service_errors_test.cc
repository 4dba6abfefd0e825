// Turning a failed response into a failure text: the service's own message,
// serialised error objects, and the generic "request failed" form.
#include "quarlo/service_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarlo/search_api.h"

namespace quarlo {
namespace {

TEST(ParseErrorFromResponseTest, Table) {
  struct {
    std::string body;
    std::optional<std::string> want;  // nullopt: no failure from the body
  } cases[] = {
      {R"({"message":"Unauthorized"})", "Unauthorized"},
      {R"({"message":""})", ""},
      {R"({"message":"first","message":"last"})", "last"},
      {R"({"Message":"case counts"})", std::nullopt},
      {R"({"message":5})", std::nullopt},
      {R"({"message":null})", std::nullopt},
      {R"({"message":{"name":"TypeError","message":"x"}})", std::nullopt},
      {R"({"error":"x"})", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"\"message\"", std::nullopt},
      {"", std::nullopt},
      {"<html><body>Bad Gateway</body></html>", std::nullopt},
      {R"({"message":"x"} trailing)", std::nullopt},
      {"{\"message\":\"\xff\"}", std::nullopt},
      {R"({"message":"{\"name\":\"TypeError\",\"message\":\"x is undefined\"}"})", "TypeError: x is undefined"},
      {R"({"message":"{\"name\":\"TypeError\",\"message\":\"x is undefined\",\"code\":42}"})",
       "TypeError: x is undefined (code: 42)"},
      {R"({"message":"{\"name\":5,\"message\":\"m\"}"})", R"({"name":5,"message":"m"})"},
      {R"({"message":"{\"name\":\"E\"}"})", R"({"name":"E"})"},
      {R"({"message":"not json {"})", "not json {"},
  };
  for (const auto& c : cases) {
    auto got = ParseErrorFromResponse(c.body);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(got->message(), *c.want) << c.body;
    }
  }
}

TEST(ParseJavaScriptErrorTest, Table) {
  struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"name":"TypeError","message":"x is undefined"})", "TypeError: x is undefined"},
      {R"({"name":"E","message":"m","code":42})", "E: m (code: 42)"},
      {R"({"name":"E","message":"m","b":2.5,"a":"text","c":true,"d":null})",
       "E: m (a: text, b: 2.5, c: true, d: <nil>)"},
      {R"({"name":"E","message":"m","n":1e21,"small":1e-7,"big":1234567})",
       "E: m (big: 1.234567e+06, n: 1e+21, small: 1e-07)"},
      {R"({"name":"E","message":"m","arr":[1,"x",null],"obj":{"k":"v","a":[]}})",
       "E: m (arr: [1 x <nil>], obj: map[a:[] k:v])"},
      {R"({"name":"","message":""})", ": "},
      {R"({"name":"E"})", std::nullopt},
      {R"({"message":"m"})", std::nullopt},
      {R"({"name":null,"message":"m"})", std::nullopt},
      {R"({"name":"E","message":7})", std::nullopt},
      {R"(["E","m"])", std::nullopt},
      {"null", std::nullopt},
      {"E: m", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseJavaScriptError(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->message(), *c.want) << c.text;
    }
  }
}

std::expected<HttpResponse, HttpFailure> Response(int status, std::string_view body) {
  return HttpResponse{status, PaddedBody(body)};
}

TEST(ReadResponseTest, OnlyStatus200Succeeds) {
  auto ok = ReadResponse(Response(200, "payload"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->view(), "payload");
  auto empty_ok = ReadResponse(Response(200, ""));
  ASSERT_TRUE(empty_ok.has_value());
  EXPECT_EQ(empty_ok->view(), "");

  struct {
    int status;
    std::string body;
    std::string want;
  } failures[] = {
      {204, "", "request failed (204): "},
      {201, "{}", "request failed (201): {}"},
      {401, R"({"message":"Unauthorized"})", "Unauthorized"},
      {500, R"({"message":"{\"name\":\"TypeError\",\"message\":\"x is undefined\"}"})", "TypeError: x is undefined"},
      {500, R"({"message":5})", R"(request failed (500): {"message":5})"},
      {500, R"({"message":null})", R"(request failed (500): {"message":null})"},
      {500, R"({"message":{}})", R"(request failed (500): {"message":{}})"},
      {400, R"({"message":""})", ""},
      {502, "<html>Bad Gateway</html>\n", "request failed (502): <html>Bad Gateway</html>\n"},
      {503, std::string("\x00\xff", 2), std::string("request failed (503): \x00\xff", 24)},
  };
  for (const auto& c : failures) {
    auto got = ReadResponse(Response(c.status, c.body));
    ASSERT_FALSE(got.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ReadResponseTest, BodyReadFailure) {
  auto got = ReadResponse(std::unexpected(
      HttpFailure{HttpFailure::Kind::kReadBody, grafana::Error("transfer closed with 10 bytes remaining to read")}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "failed to read response body: transfer closed with 10 bytes remaining to read");
}

TEST(ParseErrorFromResponseTest, ServiceMessagesAreDownstream) {
  for (const char* body : {R"({"message":"boom"})", R"({"message":"{\"name\":\"E\",\"message\":\"m\"}"})"}) {
    auto error = quarlo::ParseErrorFromResponse(body);
    ASSERT_TRUE(error.has_value()) << body;
    EXPECT_EQ(error->source(), grafana::ErrorSource::kDownstream) << body;
  }
}

}  // namespace
}  // namespace quarlo
