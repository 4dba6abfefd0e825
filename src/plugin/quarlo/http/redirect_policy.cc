/*
 * Compares the origins of two URLs, first to judge a redirect and then to build the request that
 * replaces it, keeping no state between calls.
 */
#include "quarlo/http/redirect_policy.h"

#include <optional>
#include <string>

#include "grafana/url.h"
#include "quarlo/url_checks.h"

namespace quarlo {

RedirectVeto JudgeRedirect(std::string_view from, std::string_view to, const RedirectRules& rules) {
  const std::optional<grafana::UrlOrigin> a = grafana::UrlOriginOf(from);
  const std::optional<grafana::UrlOrigin> b = grafana::UrlOriginOf(to);
  if (!a || !b) return RedirectVeto::kNone;
  if (a->scheme == "https" && b->scheme == "http") return RedirectVeto::kToHttp;
  if (rules.same_origin_only && !(*a == *b)) return RedirectVeto::kOtherOrigin;
  // Tested after the same-origin rule, so a request bound to its origin gets kOtherOrigin and is
  // not passed on to another client.
  if (rules.local_development && !IsLocalDevelopmentUrl(b->scheme + "://" + b->host + ":" + b->port)) {
    return RedirectVeto::kLeavesDevelopmentHosts;
  }
  return RedirectVeto::kNone;
}

HttpRequest RedirectedRequest(const HttpRequest& request, long status, std::string_view target) {
  // The copy carries over the time-out, sink, context and same-origin rule.
  HttpRequest next = request;
  next.url.assign(target.substr(0, target.find('#')));
  next.fragment.clear();
  if (status != 307 && status != 308) {
    next.method = "GET";
    next.body.clear();
    next.RemoveHeader("Content-Type");
  }
  const std::optional<grafana::UrlOrigin> a = grafana::UrlOriginOf(request.url);
  const std::optional<grafana::UrlOrigin> b = grafana::UrlOriginOf(next.url);
  if (!a || !b || a->host != b->host || a->port != b->port) next.RemoveHeader("Authorization");
  return next;
}

}  // namespace quarlo
