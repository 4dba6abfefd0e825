/*
 * Signs in to the search service and returns a bearer token with its expiry, by one of two routes.
 * The OAuth route picks a hosted environment from the organisation's URL, posts the credentials in
 * that environment's encoding and adds the answered lifetime to the clock. The local route posts
 * them to a login path under the URL itself and reads the expiry out of the returned JWT. Both
 * send through SendSignIn, passing a Redactor that holds the client secret, and both decode only a
 * 200 answer. Nothing is cached here, so each call sends a request.
 */
#include "quarlo/token_requests.h"

#include <chrono>
#include <limits>

#include "grafana/json_writer.h"
#include "grafana/logger.h"
#include "grafana/url.h"
#include "quarlo/go_json.h"
#include "quarlo/jwt.h"
#include "quarlo/redactor.h"
#include "quarlo/service_errors.h"
#include "quarlo/user_agent.h"

namespace quarlo {

// Wall time can step when the system clock is set, so a difference between two readings is no
// reliable duration.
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
      .government_staging = {".gov-stg.quarlo.cloud",
                             "https://idp.gov-stg.quarlo.cloud/oauth2/ausq0govstg7k2/v1/token",
                             "https://api.gov-stg.quarlo.cloud", true},
      .government_production = {".gov.quarlo.cloud", "https://idp.gov.quarlo.cloud/oauth2/ausq0gov4m9/v1/token",
                                "https://api.gov.quarlo.cloud", true},
      .production = {".prod.quarlo.cloud", "https://login.prod.quarlo.cloud/oauth/token",
                     "https://api.prod.quarlo.cloud", false},
  };
  return environments;
}

// The first matching row wins, and production is the fallback, its own domain never being tested.
// A URL ending in ".gov.quarlo.cloud" fails the two staging rows and gives government_production.
// An empty domain is skipped because every string ends with "", which would make that row catch
// all URLs. The result refers into this object, which must outlive its use.
const HostedEnvironment& HostedEnvironments::Choose(std::string_view org_base_url) const {
  for (const HostedEnvironment* row : {&staging, &government_staging, &government_production}) {
    if (!row->domain.empty() && org_base_url.ends_with(row->domain)) return *row;
  }
  return production;
}

// An empty suffix means that no URL is hosted; without that test ends_with would accept every URL.
bool HostedEnvironments::IsHosted(std::string_view org_base_url) const {
  return !suffix.empty() && org_base_url.ends_with(suffix);
}

// ---- bodies ----

std::string OAuthFormBody(std::string_view client_id, std::string_view client_secret, std::string_view audience) {
  // Each value is escaped on its own, before joining: a secret "a&b" goes out as "a%26b", where a
  // bare "&" would end the member early and change the request.
  std::string out = "grant_type=client_credentials&client_id=";
  grafana::AppendUrlEscaped(&out, client_id, grafana::UrlEscaping::kQueryComponent);
  out += "&client_secret=";
  grafana::AppendUrlEscaped(&out, client_secret, grafana::UrlEscaping::kQueryComponent);
  out += "&audience=";
  grafana::AppendUrlEscaped(&out, audience, grafana::UrlEscaping::kQueryComponent);
  return out;
}

// Carries the same four members as OAuthFormBody. The keys are written by hand in alphabetical
// order.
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

// The login takes the OAuth credentials under other names: the client id is the username and the
// client secret the password.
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

// Adds a lifetime in seconds to an instant in milliseconds: 1000 and 3600 give 3601000. When
// either step overflows, the result is the end of the range on the lifetime's side, where wrapping
// could make a very long lifetime look expired. The lifetime's sign is enough to choose the end,
// since the addition can overflow only when both terms have the same sign.
int64_t SaturatingExpiry(int64_t now_ms, int64_t lifetime_s) {
  int64_t ms = 0;
  int64_t at = 0;
  if (__builtin_mul_overflow(lifetime_s, int64_t{1000}, &ms) || __builtin_add_overflow(now_ms, ms, &at)) {
    return lifetime_s < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return at;
}

// POSTs a sign-in `body` to `url` and gives the 200 answer. Redirects stay
// on the origin, since the body carries the secret. `step` names the request
// in failures: "<step> http error creating request: %v", "<step> http error:
// %v", "<step> error, reading body: %v", "<step> error, status=N, body=...".
grafana::Result<HttpResponse> SendSignIn(HttpClient& client, std::string_view step, std::string_view url,
                                         std::string body, std::string_view content_type,
                                         const grafana::CallContext& ctx, std::chrono::milliseconds timeout,
                                         const Redactor& secrets) {
  const std::string name(step);
  auto request = NewHttpRequest("POST", url, std::move(body));
  if (!request) {
    return grafana::Fail(grafana::Error::Wrap(name + " http error creating request: %v", request.error()));
  }
  request->SetHeader("Content-Type", content_type);
  request->same_origin_redirects_only = true;
  request->SetHeader("User-Agent", GetUserAgent());
  request->timeout = timeout;
  // The request holds only a pointer; the caller's ctx outlives this local request.
  request->context = &ctx;
  auto response = client.Do(*request);
  if (!response) {
    // Tells an answer whose body could not be read from a request that failed otherwise, for the
    // wording only. The name hides the parameter `body`, whose text has already been moved into
    // the request.
    const bool body = response.error().code() == grafana::ErrorCode::kReadBody;
    return grafana::Fail(
        grafana::Error::Wrap(name + (body ? " error, reading body: %v" : " http error: %v"), response.error()));
  }
  // Other success codes, such as 201 or 204, are failures too. The answer is quoted through
  // `secrets` because a service may echo the credentials it was sent.
  if (response->status != 200) {
    return grafana::Fail(grafana::Error(name + " error, status=" + std::to_string(response->status) +
                                        ", body=" + QuoteBody(response->body.view(), secrets))
                             .WithSource(grafana::ErrorSource::kDownstream));
  }
  return std::move(*response);
}

}  // namespace

// A key the answer lacks leaves its output as it was, so callers must initialise both.
// RefreshTokenViaOAuth starts expires_in at 0, so an answer without it gives a token that expires
// at once.
grafana::Status DecodeOAuthResponse(std::string_view body, std::string* access_token, int64_t* expires_in) {
  const gojson::Member members[] = {{"access_token", access_token}, {"expires_in", expires_in}};
  return gojson::Decode(body, {"auth", "oauthTokenResponse"}, members);
}

// Returns the content type together with the body, so that the header SendSignIn sets matches the
// encoding chosen here.
OAuthRequestBody OAuthBodyFor(const HostedEnvironment& env, std::string_view client_id,
                              std::string_view client_secret) {
  if (env.form_body) {
    return {"application/x-www-form-urlencoded", OAuthFormBody(client_id, client_secret, env.audience)};
  }
  return {"application/json", OAuthJsonBody(client_id, client_secret, env.audience)};
}

// ---- token requests ----

grafana::Result<BearerToken> RefreshTokenViaOAuth(std::string_view org_base_url, std::string_view client_id,
                                                  std::string_view client_secret, HttpClient& client,
                                                  const HostedEnvironments& environments, const WallClock& clock,
                                                  const grafana::CallContext& ctx,
                                                  std::chrono::milliseconds timeout) {
  const HostedEnvironment& env = environments.Choose(org_base_url);
  grafana::log::Debug("Refreshing token via OAuth", {{"url", RedactedUrl(env.token_url)}, {"audience", env.audience}});
  OAuthRequestBody request = OAuthBodyFor(env, client_id, client_secret);
  Redactor secrets;
  secrets.Add(client_secret);
  auto response = SendSignIn(client, "auth", env.token_url, std::move(request.body), request.content_type, ctx,
                             timeout, secrets);
  if (!response) return grafana::Fail(std::move(response.error()));
  // A view into the response's body, so `response` must stay alive and unmoved until decoding is
  // done.
  const std::string_view text = response->body.view();
  std::string access_token;
  int64_t expires_in = 0;
  if (auto decoded = DecodeOAuthResponse(text, &access_token, &expires_in); !decoded) {
    return grafana::Fail(grafana::Error::Wrap("auth error, decoding body: %v",
                                              decoded.error().WithSource(grafana::ErrorSource::kDownstream)));
  }
  // The lifetime counts from the moment the answer has been decoded, not from the sending of the
  // request. An empty `clock` falls back to the system's.
  const int64_t now = clock ? clock() : SystemWallClockMs();
  return BearerToken{std::move(access_token), SaturatingExpiry(now, expires_in)};
}

grafana::Result<BearerToken> RefreshTokenViaLocalApi(std::string_view org_base_url, std::string_view client_id,
                                                     std::string_view client_secret, HttpClient& client,
                                                     const grafana::CallContext& ctx,
                                                     std::chrono::milliseconds timeout) {
  // The path is appended as it stands, so the base URL must come without a trailing slash.
  const std::string login_url = std::string(org_base_url) + "/api/v1/auth/login";
  grafana::log::Debug("Refreshing token via local API", {{"url", RedactedUrl(login_url)}});
  Redactor secrets;
  secrets.Add(client_secret);
  auto response = SendSignIn(client, "login", login_url, LoginBody(client_id, client_secret), "application/json", ctx,
                             timeout, secrets);
  if (!response) return grafana::Fail(std::move(response.error()));
  const std::string_view text = response->body.view();
  std::string token;
  const gojson::Member members[] = {{"token", &token}};
  if (auto decoded = gojson::Decode(text, {"auth", "loginResponse"}, members); !decoded) {
    return grafana::Fail(grafana::Error::Wrap("login error, decoding body: %v",
                                              decoded.error().WithSource(grafana::ErrorSource::kDownstream)));
  }
  // Both steps fail under one heading: "login error, failed to parse JWT: "
  // followed by the decoder's text, or by "failed to get expiration time
  // from JWT: ...".
  auto claims = DecodeJwtClaims(token);
  // A token that does not decode passes its own error on and skips the expiry step, so the failure
  // below reports whichever step failed first.
  grafana::Result<int64_t> expires_at = claims ? ExpiryFromClaims(*claims) : grafana::Fail(claims.error());
  if (!expires_at) {
    return grafana::Fail(grafana::Error::Wrap("login error, failed to parse JWT: %v",
                                              expires_at.error().WithSource(grafana::ErrorSource::kDownstream)));
  }
  // The expiry is the one stated in the token's claims, so this route needs no clock. The token is
  // moved only here, after the claims have been read from it.
  return BearerToken{std::move(token), *expires_at};
}

}  // namespace quarlo
