/*
 * Builds and edits outgoing requests and renders their URLs for display. NewHttpRequest checks the
 * URL and splits off its fragment, so SetRawQuery can cut at the first '?' without losing one.
 * DisplayUrl joins both again and hides the password through RedactedUrl.
 */
#include "quarlo/http/request.h"

#include <algorithm>
#include <optional>

#include "grafana/ascii.h"
#include "grafana/url.h"

namespace quarlo {

void HttpRequest::SetRawQuery(std::string_view query) {
  if (size_t q = url.find('?'); q != std::string::npos) url.resize(q);
  if (!query.empty()) {
    url += '?';
    url += query;
  }
}

void HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  for (HttpHeader& h : headers) {
    if (grafana::ascii::EqualsIgnoreCase(h.name, name)) {
      // The stored name keeps its first spelling; only the value changes.
      h.value.assign(value);
      return;
    }
  }
  headers.push_back(HttpHeader{std::string(name), std::string(value)});
}

void HttpRequest::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const HttpHeader& h) { return grafana::ascii::EqualsIgnoreCase(h.name, name); });
}

std::string HttpRequest::DisplayUrl() const {
  if (fragment.empty()) return RedactedUrl(url);
  return RedactedUrl(url + "#" + fragment);
}

std::string RedactedUrl(std::string_view url) {
  std::string out(url);
  const std::optional<std::string_view> authority = grafana::UrlAuthority(url);
  if (!authority) return out;
  const size_t at = authority->rfind('@');
  const size_t colon = authority->find(':');
  // The last '@' ends the user information, so a colon behind it belongs to the host or port. In
  // "u:p@h:80", colon is 1 and at is 3, giving "u:xxxxx@h:80".
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return out;
  // This subtraction needs `authority` to point into `url`; the offset then holds in the copy too.
  const size_t start = static_cast<size_t>(authority->data() - url.data());
  out.replace(start + colon + 1, at - colon - 1, "xxxxx");
  return out;
}

grafana::Result<HttpRequest> NewHttpRequest(std::string_view method, std::string_view url, std::string body) {
  // Parsed only as a check; the request keeps the caller's text.
  auto parsed = grafana::ParseUrl(url);
  if (!parsed) return grafana::Fail(parsed.error());
  HttpRequest request;
  request.method.assign(method);
  const size_t hash = url.find('#');
  request.url.assign(url.substr(0, hash));
  if (hash != std::string_view::npos) request.fragment.assign(url.substr(hash + 1));
  request.body = std::move(body);
  return request;
}

}  // namespace quarlo
