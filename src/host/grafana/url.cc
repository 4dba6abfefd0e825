/*
 * Splits URLs into parts, quotes text for error messages and percent-escapes strings. ParseUrl
 * narrows one view step by step: it cuts the fragment, takes off the scheme, the query and the
 * authority, and decodes what is left as the path. Its helpers return only a bare reason, which
 * ParseUrl wraps with the quoted full URL. UrlAuthority and UrlOriginOf build on UrlScheme alone
 * and do no validation of host or port.
 */
#include "grafana/url.h"

#include <cstdio>

#include "grafana/ascii.h"

namespace grafana {
namespace {

using ascii::HexValue;
using ascii::IsAlpha;
using ascii::IsDigit;

Error ParseError(std::string_view url, std::string_view reason) {
  return Error("parse " + GoQuote(url) + ": " + std::string(reason));
}
Error ParseError(std::string_view url, const Error& reason) { return ParseError(url, reason.message()); }

// Splits off the scheme. Fails with the reason for ":x"; a first character
// that cannot start a scheme means there is none.
Status SplitScheme(std::string_view in, std::string* scheme, std::string_view* rest) {
  if (in.starts_with(':')) return Fail("missing protocol scheme");
  const std::string_view written = UrlScheme(in);
  if (written.empty()) {
    *rest = in;
    return {};
  }
  scheme->assign(written);
  for (char& ch : *scheme) ch = ascii::ToLower(ch);
  *rest = in.substr(written.size() + 1);
  return {};
}

// Decodes percent escapes of a path; fails with the reason on a malformed one.
Status UnescapePath(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // A digit beyond the end counts as -1, so a cut-off escape such as "%4" fails like a non-hex
    // one. "%2F" decodes as 2 * 16 + 15 = 47, which is "/".
    int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Fail("invalid URL escape " + GoQuote(in.substr(i, 3)));
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return {};
}

// Checks the host[:port] part of an authority (user info is dropped); fails
// with the reason.
Status ParseAuthority(std::string_view authority, std::string* host) {
  // The last '@' ends the user info, so an earlier one counts as part of it.
  size_t at = authority.rfind('@');
  std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    port = hostport.substr(close + 1);
    if (!port.empty() && port.front() != ':') return Fail("invalid port " + GoQuote(port) + " after host");
  } else if (size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    // `port` keeps its colon, which is why the digit check below starts at index 1. A bare colon,
    // as in "h:", therefore passes as an empty port.
    port = hostport.substr(colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!IsDigit(port[i])) return Fail("invalid port " + GoQuote(port) + " after host");
  }
  // The stored host keeps its brackets and port, as in "[::1]:80".
  host->assign(hostport);
  return {};
}

}  // namespace

// Returns a view into `url`, in its original case and without the colon. The scan stops at the
// first character a scheme cannot hold, so "a/b:c" has no scheme: it stops at the slash.
std::string_view UrlScheme(std::string_view url) {
  if (url.empty() || !IsAlpha(url[0])) return {};
  size_t colon = 1;
  while (colon < url.size() && (IsAlpha(url[colon]) || IsDigit(url[colon]) || url[colon] == '+' ||
                                url[colon] == '-' || url[colon] == '.')) {
    ++colon;
  }
  if (colon >= url.size() || url[colon] != ':') return {};
  return url.substr(0, colon);
}

std::optional<std::string_view> UrlAuthority(std::string_view url) {
  const std::string_view scheme = UrlScheme(url);
  if (scheme.empty()) return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The view still includes user info and port. Without a delimiter find_first_of gives npos, and
  // substr takes everything.
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::optional<UrlOrigin> UrlOriginOf(std::string_view url) {
  const std::optional<std::string_view> authority = UrlAuthority(url);
  if (!authority) return std::nullopt;
  UrlOrigin origin;
  origin.scheme.assign(UrlScheme(url));
  for (char& ch : origin.scheme) ch = ascii::ToLower(ch);
  std::string_view hostport = authority->substr(authority->rfind('@') + 1);  // npos + 1 is 0
  // The port follows the last colon, unless that colon is inside brackets.
  const size_t colon = hostport.rfind(':');
  const size_t bracket = hostport.rfind(']');
  std::string_view port;
  // In "[::1]" the last colon is at 2 and the bracket at 4, so the colon belongs to the address
  // and no port is split off.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    port = hostport.substr(colon + 1);
    hostport = hostport.substr(0, colon);
  }
  origin.host.assign(hostport);
  if (!port.empty()) {
    origin.port.assign(port);
  } else if (origin.scheme == "http") {
    origin.port = "80";
  } else if (origin.scheme == "https") {
    origin.port = "443";
  }
  return origin;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" turns into
// "%C3%A9". The unsigned type keeps c >> 4 within 0 to 15 as a table index.
void AppendUrlEscaped(std::string* out, std::string_view s, UrlEscaping how) {
  for (unsigned char c : s) {
    bool keep;
    if (how == UrlEscaping::kQueryComponent) {
      keep = IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' ||
             c == '~';
      // A space becomes "+" in this mode alone; a literal "+" is not in the keep set and goes out
      // as "%2B", so the two stay distinct.
      if (c == ' ') {
        out->push_back('+');
        continue;
      }
    } else if (how == UrlEscaping::kPathSegment) {
      keep = IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' ||
             c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    } else {
      // '%' is kept here, so escapes already in the text are not escaped twice.
      keep = c != ' ' && c < 0x80;
    }
    if (keep) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(ascii::kHexUpper[c >> 4]);
      out->push_back(ascii::kHexUpper[c & 15]);
    }
  }
}

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable. The buffer holds
        // four characters, such as "\x1f", and the terminator.
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

Result<ParsedUrl> ParseUrl(std::string_view url, UrlForm form) {
  // The fragment is dropped before the control character check, so its content is not examined,
  // though error texts still quote the whole URL.
  std::string_view rest = url.substr(0, url.find('#'));
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7f) return Fail(ParseError(url, "net/url: invalid control character in URL"));
  }
  ParsedUrl parsed;
  if (rest == "*") {
    parsed.path = "*";
    return parsed;
  }
  if (auto split = SplitScheme(rest, &parsed.scheme, &rest); !split) return Fail(ParseError(url, split.error()));
  // The query is cut off before the path checks, so a colon or a malformed escape in it causes no
  // error.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parsed.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    // Only the scheme and query are filled in here; the text after the colon is discarded and the
    // path stays empty.
    if (!parsed.scheme.empty()) return parsed;  // opaque form such as "mailto:x"
    std::string_view first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return Fail(ParseError(url, "first path segment in URL cannot contain colon"));
    }
  }
  if (form == UrlForm::kUrl && (!parsed.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto checked = ParseAuthority(authority, &parsed.host); !checked) {
      return Fail(ParseError(url, checked.error()));
    }
  }
  // Decoding comes last so that an escaped "/", "?" or ":" is plain path text and cannot shift the
  // splits made above.
  if (auto unescaped = UnescapePath(rest, &parsed.path); !unescaped) return Fail(ParseError(url, unescaped.error()));
  return parsed;
}

}  // namespace grafana
