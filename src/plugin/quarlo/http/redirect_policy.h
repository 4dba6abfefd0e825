// Which redirects the HTTP client follows, and what a followed redirect
// sends, as pure functions of the URLs involved, so that the rules are
// testable without a network.
//
// Every redirect is followed as Go's default client follows it (to http and
// https only, at most 10 requests in a row; curl applies those), except
// three, each of which would hand a request to a peer its sender did not
// choose (JudgeRedirect):
//  - from https to http (kToHttp);
//  - to another origin (scheme, host, port) for a request that allows only
//    its own (sign-in requests, which carry the secret; kOtherOrigin);
//  - on a local-development client, one that leaves the development hosts
//    (kLeavesDevelopmentHosts): that one is sent by the shared client
//    instead, which verifies the server's certificate, as
//    RedirectedRequest builds it.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "quarlo/http/request.h"

namespace quarlo {

// The rules of the request and client that meet a redirect.
struct RedirectRules {
  bool same_origin_only = false;   // HttpRequest::same_origin_redirects_only
  bool local_development = false;  // a local-development client
};

enum class RedirectVeto { kNone, kToHttp, kOtherOrigin, kLeavesDevelopmentHosts };

// What `rules` say of a redirect from the absolute URL `from` to the
// absolute URL `to` (already resolved against `from`). The first rule that
// applies wins, in the order above. kNone when either URL has no origin:
// curl judges what it cannot parse itself.
RedirectVeto JudgeRedirect(std::string_view from, std::string_view to, const RedirectRules& rules);

// The request that follows `request` to `target` (absolute; a fragment is
// dropped) after a redirect with `status`, as Go's client builds it: 307
// and 308 repeat the method and body; any other status becomes a GET
// without body or Content-Type. Authorization stays behind when the host
// or port of `target` differs from those of `request` (or either cannot be
// read), as curl leaves it; other headers follow.
HttpRequest RedirectedRequest(const HttpRequest& request, long status, std::string_view target);

}  // namespace quarlo
