/*
 * Obtains bearer tokens for the service and puts them on outgoing requests. addAuthorization waits
 * out a sign-in already under way, then has refreshBearerTokenAsNeeded reuse the cached token or
 * sign in again. A hosted base URL leads to an OAuth client-credentials request, whose reply gives
 * a lifetime in seconds; any other leads to the login endpoint under the base URL itself, whose
 * JWT carries the expiry. Both ways yield a TokenResult with the expiry in epoch milliseconds, or
 * an error. The cached token and the signing_in_ flag are shared between calls, and the code here
 * reads and writes them with mu_ held.
 */
#include "quarlo/auth.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "grafana/json_writer.h"
#include "grafana/logger.h"
#include "quarlo/go_json.h"
#include "quarlo/service_errors.h"
#include "quarlo/json_value.h"
#include "quarlo/search_api.h"

namespace quarlo {

namespace od = simdjson::ondemand;

// Milliseconds since the Unix epoch, the scale token expiries are kept in. This clock follows
// changes of the system time, as the exp claim of a JWT requires.
int64_t SystemWallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- environments ----

const HostedEnvironments& DefaultHostedEnvironments() {
  // Each tested domain starts with a dot, so none of them ends another
  // (".gov-stg.quarlo.cloud" does not end with ".stg.quarlo.cloud").
  static const HostedEnvironments environments{
      .suffix = ".quarlo.cloud",
      .staging = {".stg.quarlo.cloud", "https://login.stg.quarlo.cloud/oauth/token",
                  "https://api.stg.quarlo.cloud", false},
      .governmentStaging = {".gov-stg.quarlo.cloud",
                            "https://idp.gov-stg.quarlo.cloud/oauth2/ausq0govstg7k2/v1/token",
                            "https://api.gov-stg.quarlo.cloud", true},
      .governmentProduction = {".gov.quarlo.cloud", "https://idp.gov.quarlo.cloud/oauth2/ausq0gov4m9/v1/token",
                               "https://api.gov.quarlo.cloud", true},
      .production = {".prod.quarlo.cloud", "https://login.prod.quarlo.cloud/oauth/token",
                     "https://api.prod.quarlo.cloud", false},
  };
  // Built once on first use and kept for the life of the process, so callers may hold the
  // reference.
  return environments;
}

// Compares only the end of the text, so the base URL must carry no path, port or trailing slash to
// match a row. Production is the fallback for every URL that matches none of the three rows,
// hosted or not, which is why refreshBearerTokenAsNeeded asks IsHosted first. Rows with an empty
// domain are skipped because every string ends with the empty one.
const HostedEnvironment& HostedEnvironments::Choose(std::string_view org_base_url) const {
  for (const HostedEnvironment* row : {&staging, &governmentStaging, &governmentProduction}) {
    if (!row->domain.empty() && org_base_url.ends_with(row->domain)) return *row;
  }
  return production;
}

// An empty suffix means that nothing is hosted; without that test ends_with would accept every
// URL.
bool HostedEnvironments::IsHosted(std::string_view org_base_url) const {
  return !suffix.empty() && org_base_url.ends_with(suffix);
}

// ---- bodies ----

std::string OAuthFormBody(std::string_view client_id, std::string_view client_secret, std::string_view audience) {
  std::string out = "grant_type=client_credentials&client_id=";
  // Each value is escaped, because a "&", "=" or "+" in a secret would otherwise change how the
  // form is split or read.
  appendQueryEscaped(&out, client_id);
  out += "&client_secret=";
  appendQueryEscaped(&out, client_secret);
  out += "&audience=";
  appendQueryEscaped(&out, audience);
  return out;
}

std::string OAuthJsonBody(std::string_view client_id, std::string_view client_secret, std::string_view audience) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("audience");
  w.String(audience);
  w.Key("client_id");
  w.String(client_id);
  w.Key("client_secret");
  w.String(client_secret);
  w.Key("grant_type");
  w.String("client_credentials");
  w.EndObject();
  return out;
}

namespace {

// The local login takes the client id as the user name and the client secret as the password.
std::string LoginBody(std::string_view client_id, std::string_view client_secret) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("password");
  w.String(client_secret);
  w.Key("username");
  w.String(client_id);
  w.EndObject();
  return out;
}

// Pairs the error with an empty token, so a caller that stores the token before looking at the
// error stores no stale one.
TokenResult Failed(std::string_view format, const grafana::Error& cause) {
  return TokenResult{BearerToken{}, grafana::Error::Wrap(format, cause)};
}

TokenResult Failed(std::string message) { return TokenResult{BearerToken{}, grafana::Error(std::move(message))}; }

// Turns a lifetime in seconds into an instant in milliseconds: now 1000 and lifetime 3600 give
// 3601000. When the product or the sum overflows, the result is clamped to the end of the range
// that the lifetime's sign points to, so a huge lifetime stays far in the future instead of
// wrapping into the past.
int64_t SaturatingExpiry(int64_t now_ms, int64_t lifetime_s) {
  int64_t ms = 0;
  int64_t at = 0;
  if (__builtin_mul_overflow(lifetime_s, int64_t{1000}, &ms) || __builtin_add_overflow(now_ms, ms, &at)) {
    return lifetime_s < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return at;
}

// Reads a JSON integer literal as Go decodes a number into an int: digits
// only (no fraction, no exponent) and within 64 bits.
bool ParseGoInt(std::string_view literal, int64_t* out) {
  // simdjson's raw token may include the whitespace after the literal, which would fail the end
  // test below.
  while (!literal.empty() && (literal.back() == ' ' || literal.back() == '\t' || literal.back() == '\r' ||
                              literal.back() == '\n')) {
    literal.remove_suffix(1);
  }
  const char* end = literal.data() + literal.size();
  // from_chars stops at the first character it cannot use, so "3600.5" and "36e2" leave p short of
  // end and are refused. A literal beyond 64 bits is reported through ec.
  auto [p, ec] = std::from_chars(literal.data(), end, *out);
  return ec == std::errc() && p == end;
}

}  // namespace

// Reads the two members in document order, so a later duplicate overwrites an earlier one. A
// member of the wrong kind does not stop the loop: the first mismatch is kept and returned at the
// end, as Go's decoder does, and the outputs may already be filled by then. A body of just null
// succeeds and leaves both outputs as they were.
grafana::Status DecodeOAuthResponse(std::string_view body, std::string* access_token, int64_t* expires_in) {
  // The on-demand parser checks only what it visits, so the whole text is validated first;
  // otherwise an error inside a skipped member could go unnoticed.
  if (auto valid = gojson::CheckValid(body); !valid) return valid;
  // simdjson reads some bytes past the end of its input, hence the padded copy. The document and
  // its values point into it, so it must outlive them.
  simdjson::padded_string padded(body);
  od::parser parser;
  od::document doc;
  od::json_type type;
  if (auto e = parser.iterate(padded).get(doc)) return grafana::Fail(simdjson::error_message(e));
  if (auto e = doc.type().get(type)) return grafana::Fail(simdjson::error_message(e));
  const std::string_view kRecord = "Go value of type auth.oauthTokenResponse";
  switch (type) {
    case od::json_type::null:
      return {};
    case od::json_type::object:
      break;
    case od::json_type::array:
      return grafana::Fail("json: cannot unmarshal array into " + std::string(kRecord));
    case od::json_type::string:
      return grafana::Fail("json: cannot unmarshal string into " + std::string(kRecord));
    case od::json_type::number:
      return grafana::Fail("json: cannot unmarshal number into " + std::string(kRecord));
    case od::json_type::boolean:
      return grafana::Fail("json: cannot unmarshal bool into " + std::string(kRecord));
  }
  od::object object;
  if (auto e = doc.get_object().get(object)) return grafana::Fail(simdjson::error_message(e));
  std::optional<grafana::Error> first_mismatch;
  auto mismatch = [&](std::string_view what, std::string_view field, std::string_view go_type) {
    if (!first_mismatch) {
      first_mismatch = grafana::Error("json: cannot unmarshal " + std::string(what) +
                                      " into Go struct field oauthTokenResponse." + std::string(field) + " of type " +
                                      std::string(go_type));
    }
  };
  auto kind_name = [](od::json_type t) -> std::string_view {
    switch (t) {
      case od::json_type::array: return "array";
      case od::json_type::object: return "object";
      case od::json_type::number: return "number";
      case od::json_type::string: return "string";
      case od::json_type::boolean: return "bool";
      case od::json_type::null: return "null";
    }
    return "value";
  };
  for (auto field : object) {
    std::string_view key;
    od::value value;
    od::json_type value_type;
    if (auto e = field.unescaped_key().get(key)) return grafana::Fail(simdjson::error_message(e));
    // Go matches member names without regard to case, so "Access_Token" counts as well.
    const bool is_token = gojson::EqualFold("access_token", key);
    const bool is_expiry = !is_token && gojson::EqualFold("expires_in", key);
    if (auto e = field.value().get(value)) return grafana::Fail(simdjson::error_message(e));
    if (!is_token && !is_expiry) continue;  // skipped unread
    if (auto e = value.type().get(value_type)) return grafana::Fail(simdjson::error_message(e));
    // As in Go, null leaves the target unchanged: a null expires_in after a valid one does not
    // reset it.
    if (value_type == od::json_type::null) continue;
    if (is_token) {
      std::string_view s;
      if (value_type != od::json_type::string) {
        mismatch(kind_name(value_type), "access_token", "string");
      } else if (auto e = value.get_string().get(s)) {
        return grafana::Fail(simdjson::error_message(e));
      } else {
        // The view points into the parser's buffer, which is gone after the return, so the text is
        // copied.
        access_token->assign(s);
      }
    } else {
      int64_t n = 0;
      if (value_type != od::json_type::number) {
        mismatch(kind_name(value_type), "expires_in", "int");
      } else if (std::string_view raw = value.raw_json_token(); !ParseGoInt(raw, &n)) {
        // Cuts the token at the first whitespace, comma or brace so that the message quotes the
        // number alone, as in "number 3600.5".
        mismatch("number " + std::string(raw.substr(0, raw.find_first_of(" \t\r\n,}"))), "expires_in", "int");
      } else {
        *expires_in = n;
      }
    }
  }
  if (first_mismatch) return grafana::Fail(*first_mismatch);
  return {};
}

namespace {

// The registered JWS algorithms. "none" is accepted too: the signature is
// never verified here, so refusing unsigned tokens would add no protection
// and would only reject a token the service chose to issue.
constexpr std::array<std::string_view, 14> kSigningAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

// Base64url without padding, as JWT segments are written.
bool DecodeBase64Url(std::string_view in, std::string* out) {
  // One character left over after groups of four holds only 6 bits, too few for a byte; two or
  // three left over give one or two bytes.
  if (in.size() % 4 == 1) return false;
  out->clear();
  out->reserve(in.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return false;
    // acc gathers 6 bits per character, and a byte is taken from the top as soon as 8 are pending.
    // For "TWE" the values 19 and 22 make 1238, and 1238 >> 4 is 77, "M"; adding 4 gives 79236,
    // whose bits above the lowest two end in 97, "a". Older bits stay in acc and may run off its
    // top, which does no harm because the mask keeps only the current byte.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

// Accepts an object or null; any other JSON kind fails with the same message as broken JSON. The
// messages name the segment and carry none of its content.
grafana::Result<JsonValue> DecodeJwtObject(std::string_view segment, std::string_view part) {
  std::string decoded;
  if (!DecodeBase64Url(segment, &decoded)) {
    return grafana::Fail("token is malformed: could not base64 decode " + std::string(part));
  }
  auto value = ParseJson(decoded);
  if (!value || !(value->is_object() || value->is_null())) {
    return grafana::Fail("token is malformed: could not JSON decode " + std::string(part));
  }
  return value;
}

}  // namespace

// Reads the exp claim and returns it in milliseconds: 1700000000 becomes 1700000000000, and a
// fraction of a second is dropped. The signature only has to be valid base64url; it is not
// compared with anything, so the result says when the token expires, not that it is genuine.
grafana::Result<int64_t> parseExpFromJWT(std::string_view token) {
  // No message here may quote the token.
  auto parse_failure = [](std::string why) { return grafana::Fail("failed to parse JWT: " + why); };
  auto expiry_failure = [](std::string why) { return grafana::Fail("failed to get expiration time from JWT: " + why); };

  const size_t first = token.find('.');
  // Exactly two dots are required. Without the npos test, first + 1 would wrap to 0 and the search
  // would start over at the beginning.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return parse_failure("token is malformed: token contains an invalid number of segments");
  }
  auto header = DecodeJwtObject(token.substr(0, first), "header");
  if (!header) return parse_failure(header.error().message());
  auto claims = DecodeJwtObject(token.substr(first + 1, second - first - 1), "claim");
  if (!claims) return parse_failure(claims.error().message());
  std::string signature;
  if (!DecodeBase64Url(token.substr(second + 1), &signature)) {
    return parse_failure("token is malformed: could not base64 decode signature");
  }
  const JsonValue* alg = header->Find("alg");
  if (alg == nullptr || !alg->is_string()) {
    return parse_failure("token is unverifiable: signing method (alg) is unspecified");
  }
  const bool known = std::find(kSigningAlgorithms.begin(), kSigningAlgorithms.end(), alg->as_string()) !=
                         kSigningAlgorithms.end();
  if (!known) return parse_failure("token is unverifiable: signing method (alg) is unavailable");

  const JsonValue* exp = claims->Find("exp");
  if (exp == nullptr || exp->is_null()) return expiry_failure("token has no exp claim");
  if (!exp->is_number()) return expiry_failure("invalid type for claim: exp is invalid");
  const double seconds = std::trunc(exp->as_number());
  if (exp->as_number() == 0) return expiry_failure("token has no expiration time (exp is 0)");
  // Beyond this the instant in milliseconds does not fit in 64 bits.
  if (std::fabs(seconds) > 9.2e15) return expiry_failure("exp claim is out of range");
  // The bound above keeps this product in range: 9.2e15 seconds are 9.2e18 ms, just below the
  // 64-bit limit of about 9.22e18.
  return static_cast<int64_t>(seconds) * 1000;
}

// ---- token requests ----

TokenResult RefreshTokenViaOAuth(std::string_view org_base_url, std::string_view client_id,
                                 std::string_view client_secret, HttpClient& client,
                                 const HostedEnvironments& environments, const WallClock& clock,
                                 const grafana::CallContext& ctx, std::chrono::milliseconds timeout) {
  // The row picked here fixes the token URL, the audience and the body format together, so the
  // Content-Type below has to follow the same formBody flag.
  const HostedEnvironment& env = environments.Choose(org_base_url);
  grafana::log::Debug("Refreshing token via OAuth", {{"url", RedactedUrl(env.tokenUrl)}, {"audience", env.audience}});
  std::string body = env.formBody ? OAuthFormBody(client_id, client_secret, env.audience)
                                  : OAuthJsonBody(client_id, client_secret, env.audience);
  auto request = NewHttpRequest("POST", env.tokenUrl, std::move(body));
  if (!request) return Failed("auth http error creating request: %v", request.error());
  request->SetHeader("Content-Type", env.formBody ? "application/x-www-form-urlencoded" : "application/json");
  request->same_origin_redirects_only = true;  // the body carries the secret
  request->SetHeader("User-Agent", getUserAgent());
  request->timeout = timeout;
  // The request holds only a pointer, so ctx must live until Do returns.
  request->context = &ctx;
  auto response = client.Do(*request);
  if (!response) {
    return Failed(response.error().kind == HttpFailure::Kind::kReadBody ? "auth error, reading body: %v"
                                                                        : "auth http error: %v",
                  response.error().error);
  }
  // A view into the response, which therefore has to stay alive until the body is decoded.
  const std::string_view text = response->body.view();
  // Only 200 counts as success; other 2xx codes are reported as errors too.
  if (response->status != 200) {
    return Failed("auth error, status=" + std::to_string(response->status) + ", body=" + QuoteBody(text));
  }
  std::string access_token;
  int64_t expires_in = 0;
  if (auto decoded = DecodeOAuthResponse(text, &access_token, &expires_in); !decoded) {
    return Failed("auth error, decoding body: %v", decoded.error());
  }
  // The clock is read after the reply has arrived, so the lifetime counts from then; an empty
  // clock function means the system clock. A reply without expires_in leaves the lifetime at 0, so
  // the token expires at once and the next call signs in again.
  const int64_t now = clock ? clock() : SystemWallClockMs();
  return TokenResult{BearerToken{std::move(access_token), SaturatingExpiry(now, expires_in)}, std::nullopt};
}

// Takes no clock, unlike the OAuth way, because the token itself states the instant at which it
// expires.
TokenResult RefreshTokenViaLocalAPI(std::string_view org_base_url, std::string_view client_id,
                                    std::string_view client_secret, HttpClient& client,
                                    const grafana::CallContext& ctx, std::chrono::milliseconds timeout) {
  // The path is appended as is, so the base URL is expected without a trailing slash.
  const std::string login_url = std::string(org_base_url) + "/api/v1/auth/login";
  grafana::log::Debug("Refreshing token via local API", {{"url", RedactedUrl(login_url)}});
  auto request = NewHttpRequest("POST", login_url, LoginBody(client_id, client_secret));
  if (!request) return Failed("login http error creating request: %v", request.error());
  request->SetHeader("Content-Type", "application/json");
  request->same_origin_redirects_only = true;  // the body carries the password
  request->SetHeader("User-Agent", getUserAgent());
  request->timeout = timeout;
  request->context = &ctx;
  auto response = client.Do(*request);
  if (!response) {
    return Failed(response.error().kind == HttpFailure::Kind::kReadBody ? "login error, reading body: %v"
                                                                        : "login http error: %v",
                  response.error().error);
  }
  const std::string_view text = response->body.view();
  if (response->status != 200) {
    return Failed("login error, status=" + std::to_string(response->status) + ", body=" + QuoteBody(text));
  }
  std::string token;
  const gojson::Member members[] = {{"token", &token}};
  if (auto decoded = gojson::Decode(text, {"auth", "loginResponse"}, members); !decoded) {
    return Failed("login error, decoding body: %v", decoded.error());
  }
  // An empty token contains no dots, so it fails here as malformed instead of being returned as a
  // success.
  auto expires_at = parseExpFromJWT(token);
  // The JWT failure names itself ("failed to parse JWT: ...").
  if (!expires_at) return Failed("login error, %v", expires_at.error());
  return TokenResult{BearerToken{std::move(token), *expires_at}, std::nullopt};
}

// ---- the cache ----

namespace {

// How often a request waiting for another one's sign-in looks at its call's context.
constexpr std::chrono::milliseconds kSignInWaitSlice{20};

}  // namespace

// Must be entered with the lock held and no sign-in running, and returns with the lock held again.
// The lock is released during the sign-in, so nothing read from the shared state before that may
// be relied on afterwards.
grafana::Status SearchAPI::refreshBearerTokenAsNeeded(std::unique_lock<std::mutex>& lock,
                                                      const grafana::CallContext& ctx) {
  const int64_t now = clock_();
  // A token is reused only if more than 30 seconds remain: at now 1000000 an expiry of 1030001 is
  // reused and 1030000 is refreshed. The sum is taken in 128 bits so that it cannot overflow.
  if (bearerToken_ && static_cast<__int128>(now) + 30000 < bearerToken_->ExpiresAt) {
    grafana::log::Debug("Reusing cached bearer token", {{"ExpiresAt", bearerToken_->ExpiresAt}});
    return {};
  }
  grafana::log::Debug("Refreshing bearer token");
  const std::string& base_url = Settings->QuarloOrgBaseUrl;
  // Stands in when there are no secrets, so the sign-in goes out with an empty secret instead of
  // following a null pointer.
  static const std::string kNoSecret;
  const std::string& secret = Settings->Secrets ? Settings->Secrets->ClientSecret : kNoSecret;
  // The sign-in runs without the lock, so that its waiters can give up;
  // the flag keeps it the only one and is cleared however it ends.
  struct SignInScope {
    SearchAPI* api;
    std::unique_lock<std::mutex>* lock;
    ~SignInScope() {
      // The lock is taken before the flag is cleared, so a waiter cannot test the flag, miss the
      // notification and then go to sleep.
      lock->lock();
      api->signing_in_ = false;
      api->sign_in_ended_.notify_all();
    }
  };
  // Set before the unlock; the other way round, a second call could get in between and start its
  // own sign-in.
  signing_in_ = true;
  lock.unlock();
  TokenResult result;
  {
    const SignInScope scope{this, &lock};
    result = environments_.IsHosted(base_url)
                 ? RefreshTokenViaOAuth(base_url, Settings->ClientId, secret, *httpClient_, environments_, clock_,
                                        ctx, limits_.sign_in)
                 : RefreshTokenViaLocalAPI(base_url, Settings->ClientId, secret, *httpClient_, ctx, limits_.sign_in);
  }
  // The scope has ended, so the lock is held again. Woken waiters cannot go on until it is
  // released, and by then the new token is in place. A failed sign-in overwrites the old token as
  // well.
  bearerToken_ = std::move(result.token);
  if (result.error) return grafana::Fail(std::move(*result.error));
  RememberToken(bearerToken_->Token);
  return {};
}

grafana::Status SearchAPI::addAuthorization(HttpRequest& request, const grafana::CallContext& ctx) {
  std::string token;
  {
    std::unique_lock lock(mu_);
    // A waiter does not take over the other call's outcome: once the flag is clear it checks the
    // cache itself and signs in if no usable token is there.
    while (signing_in_) {
      // The sign-in may be stuck; a call that has ended stops waiting for it.
      if (auto reason = ctx.CancelReason()) return grafana::Fail(grafana::Error::Canceled(std::move(*reason)));
      // May return on a notification, on the timeout or for no reason, so the loop tests the flag
      // and the context again each time.
      sign_in_ended_.wait_for(lock, kSignInWaitSlice);
    }
    if (auto refreshed = refreshBearerTokenAsNeeded(lock, ctx); !refreshed) return refreshed;
    // Copied under the lock, since another call may replace bearerToken_ as soon as it is
    // released.
    token = bearerToken_->Token;
  }
  request.SetHeader("Authorization", "Bearer " + token);
  return {};
}

}  // namespace quarlo
