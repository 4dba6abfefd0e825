// An outgoing HTTP request as its callers build it: method, URL (parsed by
// the generic syntax when created), headers, body, time limit, the sink of
// its response body, the redirect rule it asks for and the context of the
// call it works for. Also the URL forms shown in logs and messages, with a
// password hidden. A request is a plain value: one thread builds it, and
// any thread may read a const one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "quarlo/http/response.h"

namespace quarlo {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request being built. Create it with NewHttpRequest.
struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // without fragment; query as it will be sent
  std::string fragment;  // kept only for showing the URL
  std::vector<HttpHeader> headers;
  std::string body;
  // The whole exchange, body included, is given up after this long; 0: never.
  std::chrono::milliseconds timeout{0};
  // Not owned; when set, a 200 response's body goes here instead of into
  // HttpResponse::body, which stays empty. Bodies of redirects and of other
  // statuses are unaffected.
  HttpBodySink* body_sink = nullptr;
  // Redirects to another origin fail the request ("refusing to follow a
  // redirect to another origin: <URL>") instead of being followed.
  bool same_origin_redirects_only = false;
  // Not owned; when set, the exchange is given up as soon as this context
  // reports cancellation (grafana::ErrorCode::kCanceled).
  const grafana::CallContext* context = nullptr;

  // Replaces the query string ("" leaves none, as without "?").
  void SetRawQuery(std::string_view query);
  // Sets a header, replacing one of the same name (letter case ignored).
  void SetHeader(std::string_view name, std::string_view value);
  // Removes every header of that name (letter case ignored).
  void RemoveHeader(std::string_view name);
  // The URL as Go prints it, query and fragment included, with a password
  // in the user information replaced by "xxxxx"; for logs and messages.
  std::string DisplayUrl() const;
};

// Parses `url` by the generic URL syntax (Go's url.Parse rules) and creates
// the request. Fails with the parser's message, e.g.
// `parse "http://a b": invalid character " " in host name`.
grafana::Result<HttpRequest> NewHttpRequest(std::string_view method, std::string_view url, std::string body = {});

// `url` with the password of its user information replaced by "xxxxx", as
// Go's URL.Redacted() shows it; other URLs (those without a scheme followed
// by "//" and an authority, too) unchanged.
std::string RedactedUrl(std::string_view url);

}  // namespace quarlo
