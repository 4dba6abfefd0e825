// Turning a failed response into a failure text: the service's own message,
// serialised error objects, and the generic "request failed" form.
#include "quarlo/service_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarlo/search_api.h"

namespace quarlo {
namespace {

// The key "message" must match in case and hold a string, and the last of two wins. A string that
// is itself a serialised error object is unfolded to "name: message"; if its name is not a string,
// or its message is missing, the text is kept as it came. Bodies that are not valid JSON as a
// whole, through trailing text or bad UTF-8, yield nothing.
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
    // Presence is compared first because an empty message still counts as a failure:
    // {"message":""} must give an error with empty text, not nullopt.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(got->message(), *c.want) << c.body;
    }
  }
}

// Fields beyond name and message are listed in key order and printed the way Go's %v prints
// decoded JSON. Null is <nil>, arrays are space-separated in brackets, objects are map[...] with
// sorted keys, and numbers are floats, so 1234567 becomes 1.234567e+06 while 42 stays 42. Both
// name and message must be strings, though they may be empty.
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

// Wraps a status and body as a completed request. ReadResponse takes a Result, so a failed
// transfer can be handed to it in the same way.
grafana::Result<HttpResponse> Response(int status, std::string_view body) {
  return HttpResponse{status, PaddedBody(body)};
}

// Other 2xx codes count as failures too: 204 and 201 end up in the generic "request failed" form.
TEST(ReadResponseTest, OnlyStatus200Succeeds) {
  auto ok = ReadResponse(Response(200, "payload"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->view(), "payload");
  // An empty body with status 200 is a success with an empty view, not an error.
  auto empty_ok = ReadResponse(Response(200, ""));
  ASSERT_TRUE(empty_ok.has_value());
  EXPECT_EQ(empty_ok->view(), "");

  // The generic form quotes the body byte for byte, including a final newline. It is used when the
  // body gives no message of its own; an empty message does count as one, so the 400 row expects
  // empty text. The last row passes explicit lengths because its body begins with a zero byte,
  // which would otherwise end the string: 22 bytes of text plus 2 of body make 24.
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
  // A failure from the transfer itself gets a prefix but keeps its code, so callers can still tell
  // it by kReadBody, and it is attributed to the downstream service.
  auto got = ReadResponse(grafana::Fail(
      grafana::Error(grafana::ErrorCode::kReadBody, "transfer closed with 10 bytes remaining to read")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "failed to read response body: transfer closed with 10 bytes remaining to read");
  EXPECT_EQ(got.error().code(), grafana::ErrorCode::kReadBody);
  EXPECT_EQ(got.error().source(), grafana::ErrorSource::kDownstream);
}

// Texts of the service are cut at 4 KiB after their secrets are removed, so
// that neither a long answer nor a cut through a secret shows one.
TEST(QuoteBodyTest, RedactsThenCuts) {
  const std::string secret = "hunter22-secret";
  Redactor secrets;
  secrets.Add(secret);
  // The note gives the size of the body as received, before redaction and cutting. A 5000-byte
  // body thus ends in "... (5000 bytes)" after its first 4096 bytes.
  auto size_note = [](size_t n) { return "... (" + std::to_string(n) + " bytes)"; };
  // The 15-byte secret starts at 4090 and would straddle the limit. Redacting first turns it into
  // five x's, which end at 4095 and leave room for one "b" before the cut.
  const std::string across = std::string(4090, 'a') + secret + std::string(1000, 'b');
  // Here the 4094 a's and two b's fill the 4096 bytes exactly, so the secret begins right past the
  // cut and no x's appear.
  const std::string after = std::string(4094, 'a') + "bb" + secret + std::string(10, 'c');
  // A two-byte character occupies offsets 4095 and 4096. The cut moves back to 4095 rather than
  // split it and leave invalid UTF-8.
  const std::string utf8 = std::string(4095, 'a') + "\xc3\xa9" + std::string(10, 'c');
  // Two rows concern partial secrets. Text ending in "hunter2", the first seven bytes of the
  // secret, is masked as if it were whole. With the secret at 4093 the mask itself is cut, leaving
  // three of its five x's.
  struct Case {
    const char* name;
    std::string body, want;
  } cases[] = {
      {"short and clean", "bad gateway", "bad gateway"},
      {"short with a secret", "password " + secret + " refused", "password xxxxx refused"},
      {"a service's own cut through a secret", "password hunter2", "password xxxxx"},
      {"long", std::string(5000, 'a'), std::string(4096, 'a') + size_note(5000)},
      {"a secret across the cut", across, std::string(4090, 'a') + "xxxxx" + "b" + size_note(across.size())},
      {"a secret starting past the cut", after, std::string(4094, 'a') + "bb" + size_note(after.size())},
      {"a secret whose start the cut leaves", std::string(4093, 'a') + secret, std::string(4093, 'a') + "xxx" +
           size_note(4093 + secret.size())},
      {"a character across the cut", utf8, std::string(4095, 'a') + size_note(utf8.size())},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteBody(c.body, secrets), c.want) << c.name;
  // Without secrets only the cut applies.
  EXPECT_EQ(QuoteBody(across), across.substr(0, 4096) + size_note(across.size()));
}

// Equality with a secret hides a value at any length, but inside a longer value the short "ab" is
// left alone, so "abc" passes, whereas "search" is masked within "job-search-1". The 4 KiB cut
// applies to values as well.
TEST(QuoteBodyTest, ValuesEqualToASecretAreHiddenWhateverTheirLength) {
  Redactor secrets;
  secrets.Add("ab");
  secrets.Add("search");
  struct Case {
    std::string value, want;
  } cases[] = {
      {"ab", "xxxxx"},
      {"search", "xxxxx"},
      {"abc", "abc"},
      {"job-search-1", "job-xxxxx-1"},
      {"completed", "completed"},
      {std::string(8 << 20, 'j'), std::string(4096, 'j') + "... (8388608 bytes)"},
  };
  // Prints just the first 20 characters on a mismatch, as one value is 8 MiB long.
  for (const Case& c : cases) EXPECT_EQ(QuoteValue(c.value, secrets), c.want) << c.value.substr(0, 20);
}

// The secret contains an ampersand and a quote, so its spelling changes with JSON escaping. It has
// to be found when escaped twice, in a JSON string inside another, as well as in a decoded message
// and in plain text.
TEST(ReadResponseTest, QuotesWithoutSecretsAndBlamesTheService) {
  Redactor secrets;
  secrets.Add("p&ss\"word");
  struct Case {
    const char* name;
    int status;
    std::string body, want;
  } cases[] = {
      {"an echo wrapped in a JSON string", 401, R"({"error":"{\"password\":\"p\\u0026ss\\\"word\"}"})",
       R"(request failed (401): {"error":"{\"password\":\"xxxxx\"}"})"},
      {"the service's message", 401, R"({"message":"bad password p\u0026ss\"word"})", "bad password xxxxx"},
      {"plain text", 500, "echo: p&ss\"word", "request failed (500): echo: xxxxx"},
  };
  for (const Case& c : cases) {
    auto got = ReadResponse(Response(c.status, c.body), secrets);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_EQ(got.error().source(), grafana::ErrorSource::kDownstream) << c.name;
  }
}

// The source is already set by the parser, without going through ReadResponse, for a plain message
// and for an unfolded error object alike.
TEST(ParseErrorFromResponseTest, ServiceMessagesAreDownstream) {
  for (const char* body : {R"({"message":"boom"})", R"({"message":"{\"name\":\"E\",\"message\":\"m\"}"})"}) {
    auto error = quarlo::ParseErrorFromResponse(body);
    ASSERT_TRUE(error.has_value()) << body;
    EXPECT_EQ(error->source(), grafana::ErrorSource::kDownstream) << body;
  }
}

}  // namespace
}  // namespace quarlo
