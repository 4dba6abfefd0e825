#include "quarlo/url_checks.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "grafana/url.h"

namespace quarlo {
namespace {

struct CheckedUrl {
  std::string scheme;    // lower case
  std::string hostport;  // the authority's host and port as written
};

// Parses `url` by the generic syntax, which demands "//" and an authority
// after the scheme; libcurl alone would take "https:/host" or "https:///x"
// as naming a host, and accepts only IPv6 addresses inside brackets, where
// the generic syntax (and Go, which these rules come from) takes any name.
// Gives nullopt when the URL does not parse or has no authority.
std::optional<CheckedUrl> Parse(std::string_view url) {
  // A leading blank is no scheme.
  const std::optional<std::string_view> authority = grafana::UrlAuthority(url);
  if (!authority) return std::nullopt;
  const size_t auth_begin = static_cast<size_t>(authority->data() - url.data());
  size_t at = authority->rfind('@');
  size_t host_begin = at == std::string_view::npos ? 0 : at + 1;
  std::string_view hostport = authority->substr(host_begin);

  std::string checked(url);
  if (hostport.starts_with('[')) {
    size_t close = hostport.find(']');
    if (close != std::string_view::npos && hostport.substr(1, close - 1).find(':') == std::string_view::npos) {
      // A bracketed name, not an IPv6 address: let the parser see it bare.
      size_t at_abs = auth_begin + host_begin;
      checked.erase(at_abs + close, 1);
      checked.erase(at_abs, 1);
    }
  }

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, checked.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return std::nullopt;
  }
  CheckedUrl parsed{scheme, std::string(hostport)};
  curl_free(scheme);
  return parsed;
}

}  // namespace

bool IsLocalDevelopmentUrl(std::string_view url) {
  if (!Parse(url)) return false;
  const std::optional<grafana::UrlOrigin> origin = grafana::UrlOriginOf(url);
  if (!origin) return false;
  std::string_view host = origin->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "host.docker.internal";
}

bool IsValidUrl(std::string_view url) {
  auto parsed = Parse(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hostport.empty();
}

}  // namespace quarlo
