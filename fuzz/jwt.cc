// The login token's expiry, read without verifying the token
// (ParseExpFromJwt), on arbitrary text. Checked besides the sanitizers: an
// expiry is whole seconds, a failure keeps one of its two prefixes and never
// quotes the token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarlo/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  auto expiry = quarlo::ParseExpFromJwt(token);
  if (expiry) {
    FUZZ_CHECK(*expiry % 1000 == 0, std::to_string(*expiry));
    return 0;
  }
  const std::string& message = expiry.error().message();
  FUZZ_CHECK(message.starts_with("failed to parse JWT: ") ||
                 message.starts_with("failed to get expiration time from JWT: "),
             message);
  // No fixed text of the parser holds a dot, so a token with one that shows
  // up in the message was quoted.
  if (token.find('.') != std::string_view::npos) {
    FUZZ_CHECK(message.find(token) == std::string::npos, message);
  }
  return 0;
}
