// Reading the expiry of a JSON Web Token, as the service's login answer
// carries one. The signature is never verified: the token is only sent back
// to the service that issued it. No message quotes the token. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/json_value.h"

namespace quarlo {

// The expiry of a JSON Web Token in milliseconds since the Unix epoch, read
// without verifying the signature. Fails with "failed to parse JWT: %v" when
// the token is not three base64url segments (no padding) with a header
// object naming a known "alg" and a claims object; with "failed to get
// expiration time from JWT: %v" when "exp" is absent, 0, not a number, or
// too large to be an instant.
grafana::Result<int64_t> ParseExpFromJwt(std::string_view token);

// The two steps of ParseExpFromJwt, for callers that name the first
// themselves: the claims of a decodable token (failing with the decoder's
// text alone, e.g. "token is malformed: token contains an invalid number of
// segments"), and the expiry they carry (failing with "failed to get
// expiration time from JWT: %v").
grafana::Result<JsonValue> DecodeJwtClaims(std::string_view token);
grafana::Result<int64_t> ExpiryFromClaims(const JsonValue& claims);

}  // namespace quarlo
