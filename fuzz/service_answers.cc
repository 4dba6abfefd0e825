// The JSON answers of the search service and its sign-in endpoints, each
// parser fed the whole input as a body: the saved-search list, an error body
// (plain or carrying a serialised error object), the OAuth token answer, and
// the login answer with the token it carries. Checked besides the
// sanitizers: failures keep their documented prefixes, a 200 body passes
// ReadResponse unchanged, and no JWT failure quotes the token.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quarlo/go_json.h"
#include "quarlo/http/response.h"
#include "quarlo/jwt.h"
#include "quarlo/search_api.h"
#include "quarlo/search_endpoints.h"
#include "quarlo/service_errors.h"
#include "quarlo/token_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietCheckedLogs();
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto ids = quarlo::ParseSavedSearchIds(quarlo::PaddedBody(body));
  if (!ids) {
    FUZZ_CHECK(ids.error().message().starts_with("failed to load saved search ids: error while parsing JSON: "),
               ids.error().message());
  }

  (void)quarlo::ParseJavaScriptError(body);
  for (int status : {200, 400, 500}) {
    auto read = quarlo::ReadResponse(quarlo::HttpResponse{status, quarlo::PaddedBody(body)});
    if (status == 200) {
      FUZZ_CHECK(read.has_value() && read->view() == body, "a 200 body must pass unchanged");
    } else {
      FUZZ_CHECK(!read.has_value(), "a failed status must fail");
      if (auto parsed = quarlo::ParseErrorFromResponse(body)) {
        FUZZ_CHECK(read.error().message() == parsed->message(), read.error().message());
      }
    }
  }

  std::string access_token;
  int64_t expires_in = 0;
  (void)quarlo::DecodeOAuthResponse(body, &access_token, &expires_in);

  // The login answer, read as RefreshTokenViaLocalApi reads it.
  std::string token;
  const quarlo::gojson::Member members[] = {{"token", &token}};
  if (quarlo::gojson::Decode(body, {"auth", "loginResponse"}, members)) {
    auto expiry = quarlo::ParseExpFromJwt(token);
    if (!expiry && token.find('.') != std::string::npos) {
      FUZZ_CHECK(expiry.error().message().find(token) == std::string::npos, expiry.error().message());
    }
  }
  return 0;
}
