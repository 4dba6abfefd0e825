// Bearer tokens for the search service. Hosted organisations (whose base URL
// ends with the hosted suffix) get theirs with the OAuth 2.0
// client-credentials grant from their environment's identity service; every
// other organisation logs in at the service's own "/api/v1/auth/login", which
// answers with a JSON Web Token whose "exp" claim gives the expiry.
//
// A token request gives up after its time limit (kSignInTimeout unless the
// caller sets another), failing with curl's "Operation timed out after N
// milliseconds ..." behind its usual prefix, and as soon as the context of
// the call it works for is cancelled.
//
// The token request functions are stateless and may run on any thread; the
// cache that holds their result lives in SearchAPI and is guarded there. The
// JSON Web Token is read by jwt.h. No
// failure text and no log line of this file carries the client secret, a
// request body or a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "quarlo/http/client.h"

namespace quarlo {

// How long a sign-in may take in all. While it runs, the instance's other
// requests wait for its token.
inline constexpr std::chrono::milliseconds kSignInTimeout = std::chrono::seconds(30);

// A cached access token. The empty token (empty token, expires_at 0) is what
// a failed token request leaves behind.
struct BearerToken {
  std::string token;
  int64_t expires_at = 0;  // milliseconds since the Unix epoch
  friend bool operator==(const BearerToken&, const BearerToken&) = default;
};

// Current wall-clock time in milliseconds since the Unix epoch. Injectable so
// that tests can place a request exactly at an expiry boundary.
using WallClock = std::function<int64_t()>;
int64_t SystemWallClockMs();

// One hosted environment: the base-URL ending that selects it, its token
// endpoint, audience and body encoding.
struct HostedEnvironment {
  std::string domain;    // the base URL ends with this text
  std::string token_url;  // full URL of the token endpoint
  std::string audience;  // API base URL: scheme and host only
  bool form_body = false;  // form-encoded body instead of JSON
};

// The hosted service: its top-level-domain suffix and the four environments,
// tested in this order; production is taken when no other matches.
struct HostedEnvironments {
  std::string suffix;
  HostedEnvironment staging;
  HostedEnvironment government_staging;
  HostedEnvironment government_production;
  HostedEnvironment production;

  // The row for an organisation base URL.
  const HostedEnvironment& Choose(std::string_view org_base_url) const;
  // Whether the base URL is hosted: a plain, case-sensitive test of its end.
  bool IsHosted(std::string_view org_base_url) const;
};

// The constants of this build. Tests pass their own table to NewSearchAPI to
// reach a local server instead.
const HostedEnvironments& DefaultHostedEnvironments();

// Obtains a token with the client-credentials grant.
grafana::Result<BearerToken> RefreshTokenViaOAuth(std::string_view org_base_url, std::string_view client_id,
                                                  std::string_view client_secret, HttpClient& client,
                                                  const HostedEnvironments& environments, const WallClock& clock,
                                                  const grafana::CallContext& ctx = grafana::Background(),
                                                  std::chrono::milliseconds timeout = kSignInTimeout);

// Logs in at "<org_base_url>/api/v1/auth/login" with {"password","username"}.
grafana::Result<BearerToken> RefreshTokenViaLocalApi(std::string_view org_base_url, std::string_view client_id,
                                                     std::string_view client_secret, HttpClient& client,
                                                     const grafana::CallContext& ctx = grafana::Background(),
                                                     std::chrono::milliseconds timeout = kSignInTimeout);

// Decodes the OAuth token endpoint's answer as Go decodes it into a record
// with access_token (string) and expires_in (int): keys match ignoring case,
// null leaves a member unchanged, the last occurrence wins, and the first
// type mismatch fails the decode (members already read stay set). Fails with
// Go's message; the message never quotes the token.
grafana::Status DecodeOAuthResponse(std::string_view body, std::string* access_token, int64_t* expires_in);

// The form-row body: grant_type, client_id, client_secret, audience, each
// value escaped as a query-string value.
std::string OAuthFormBody(std::string_view client_id, std::string_view client_secret, std::string_view audience);
// The JSON-row body: {"audience","client_id","client_secret","grant_type"}.
std::string OAuthJsonBody(std::string_view client_id, std::string_view client_secret, std::string_view audience);

// What a token request to `env` carries: the form or JSON body, as the row
// says, and its Content-Type.
struct OAuthRequestBody {
  std::string content_type;
  std::string body;
};
OAuthRequestBody OAuthBodyFor(const HostedEnvironment& env, std::string_view client_id,
                              std::string_view client_secret);

}  // namespace quarlo
