#include "quarlo/jwt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "quarlo/json_value.h"

namespace quarlo {

namespace {

// The registered JWS algorithms. "none" is accepted too: the signature is
// never verified here, so refusing unsigned tokens would add no protection
// and would only reject a token the service chose to issue.
constexpr std::array<std::string_view, 14> kSigningAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

// Base64url without padding, as JWT segments are written. Fails with
// "illegal base64 data" (callers name the segment in their own text).
grafana::Result<std::string> DecodeBase64Url(std::string_view in) {
  if (in.size() % 4 == 1) return grafana::Fail("illegal base64 data");
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return grafana::Fail("illegal base64 data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

grafana::Result<JsonValue> DecodeJwtObject(std::string_view segment, std::string_view part) {
  auto decoded = DecodeBase64Url(segment);
  if (!decoded) return grafana::Fail("token is malformed: could not base64 decode " + std::string(part));
  auto value = ParseJson(*decoded);
  if (!value || !(value->is_object() || value->is_null())) {
    return grafana::Fail("token is malformed: could not JSON decode " + std::string(part));
  }
  return value;
}

}  // namespace

grafana::Result<JsonValue> DecodeJwtClaims(std::string_view token) {
  // No message here may quote the token.
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return grafana::Fail("token is malformed: token contains an invalid number of segments");
  }
  auto header = DecodeJwtObject(token.substr(0, first), "header");
  if (!header) return grafana::Fail(header.error());
  auto claims = DecodeJwtObject(token.substr(first + 1, second - first - 1), "claim");
  if (!claims) return grafana::Fail(claims.error());
  if (!DecodeBase64Url(token.substr(second + 1))) {
    return grafana::Fail("token is malformed: could not base64 decode signature");
  }
  const JsonValue* alg = header->Find("alg");
  if (alg == nullptr || !alg->is_string()) {
    return grafana::Fail("token is unverifiable: signing method (alg) is unspecified");
  }
  const bool known = std::find(kSigningAlgorithms.begin(), kSigningAlgorithms.end(), alg->as_string()) !=
                         kSigningAlgorithms.end();
  if (!known) return grafana::Fail("token is unverifiable: signing method (alg) is unavailable");
  return claims;
}

grafana::Result<int64_t> ExpiryFromClaims(const JsonValue& claims) {
  auto expiry_failure = [](std::string why) { return grafana::Fail("failed to get expiration time from JWT: " + why); };
  const JsonValue* exp = claims.Find("exp");
  if (exp == nullptr || exp->is_null()) return expiry_failure("token has no exp claim");
  if (!exp->is_number()) return expiry_failure("invalid type for claim: exp is invalid");
  const double seconds = std::trunc(exp->as_number());
  if (exp->as_number() == 0) return expiry_failure("token has no expiration time (exp is 0)");
  // Beyond this the instant in milliseconds does not fit in 64 bits.
  if (std::fabs(seconds) > 9.2e15) return expiry_failure("exp claim is out of range");
  return static_cast<int64_t>(seconds) * 1000;
}

grafana::Result<int64_t> ParseExpFromJwt(std::string_view token) {
  auto claims = DecodeJwtClaims(token);
  if (!claims) return grafana::Fail(grafana::Error::Wrap("failed to parse JWT: %v", claims.error()));
  return ExpiryFromClaims(*claims);
}

}  // namespace quarlo
