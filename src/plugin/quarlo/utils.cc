#include "quarlo/utils.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace quarlo {
namespace {

struct ParsedURL {
  std::string scheme;    // lower case
  std::string hostport;  // the authority's host and port as written
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses `url` by the generic syntax, which demands "//" and an authority
// after the scheme; libcurl alone would take "https:/host" or "https:///x"
// as naming a host, and accepts only IPv6 addresses inside brackets, where
// the generic syntax (and Go, which these rules come from) takes any name.
// Gives nullopt when the URL does not parse or has no authority.
std::optional<ParsedURL> Parse(std::string_view url) {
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
  ParsedURL parsed{scheme, std::string(hostport)};
  curl_free(scheme);
  return parsed;
}

}  // namespace

bool isLocalDevelopmentURL(std::string_view url) {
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

bool isValidURL(std::string_view url) {
  auto parsed = Parse(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hostport.empty();
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  // Through unsigned so that the most negative value has a magnitude.
  uint64_t u = negative ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);

  char buf[40];
  size_t w = sizeof buf;  // written from the end
  auto put = [&](char c) { buf[--w] = c; };
  auto put_text = [&](std::string_view s) {
    for (size_t i = s.size(); i > 0; --i) put(s[i - 1]);
  };
  auto put_int = [&](uint64_t v) {
    do {
      put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  };
  // Writes the low `prec` digits of `v` as a fraction without trailing
  // zeros (nothing when they are all zero) and returns the whole part.
  auto put_frac = [&](uint64_t v, int prec) {
    bool printed = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = v % 10;
      printed = printed || digit != 0;
      if (printed) put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (printed) put('.');
    return v;
  };

  if (u < 1'000'000'000) {
    if (u < 1'000) {
      put('s');
      put('n');
      put_int(u);
    } else if (u < 1'000'000) {
      put_text("\xC2\xB5s");  // µs
      put_int(put_frac(u, 3));
    } else {
      put_text("ms");
      put_int(put_frac(u, 6));
    }
  } else {
    put('s');
    u = put_frac(u, 9);
    put_int(u % 60);
    u /= 60;
    if (u > 0) {
      put('m');
      put_int(u % 60);
      u /= 60;
      if (u > 0) {
        put('h');
        put_int(u);
      }
    }
  }
  if (negative) put('-');
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace quarlo
