#include "quarlo/url_checks.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "grafana/ascii.h"

namespace quarlo {
namespace {

struct ParsedUrl {
  std::string scheme;    // lower case
  std::string hostport;  // the authority's host and port as written
};

using grafana::ascii::IsAlpha;
using grafana::ascii::IsDigit;

// Parses `url` by the generic syntax, which demands "//" and an authority
// after the scheme; libcurl alone would take "https:/host" or "https:///x"
// as naming a host, and accepts only IPv6 addresses inside brackets, where
// the generic syntax (and Go, which these rules come from) takes any name.
// Gives nullopt when the URL does not parse or has no authority.
std::optional<ParsedUrl> Parse(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ); a leading blank is no scheme.
  if (url.empty() || !IsAlpha(url[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < url.size() && (IsAlpha(url[colon]) || IsDigit(url[colon]) || url[colon] == '+' ||
                                url[colon] == '-' || url[colon] == '.')) {
    ++colon;
  }
  if (colon >= url.size() || url[colon] != ':') return std::nullopt;
  if (url.substr(colon + 1, 2) != "//") return std::nullopt;
  size_t auth_begin = colon + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
  size_t at = authority.rfind('@');
  size_t host_begin = at == std::string_view::npos ? 0 : at + 1;
  std::string_view hostport = authority.substr(host_begin);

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
  ParsedUrl parsed{scheme, std::string(hostport)};
  curl_free(scheme);
  return parsed;
}

}  // namespace

bool IsLocalDevelopmentUrl(std::string_view url) {
  auto parsed = Parse(url);
  if (!parsed) return false;
  std::string_view host = parsed->hostport;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    bool digits = true;
    for (char c : port) digits = digits && IsDigit(c);
    if (digits) host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "host.docker.internal";
}

bool IsValidUrl(std::string_view url) {
  auto parsed = Parse(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hostport.empty();
}

}  // namespace quarlo
