// The one URL parser of the code base, by the generic syntax (scheme ":"
// ["//" authority] path ["?" query] ["#" fragment]). ParseUrl reads the URLs
// a resource call or an outgoing request carries, with the rules and error
// texts of Go's net/url (which Grafana's side of the protocol speaks):
// control characters, a scheme without name, a colon in the first segment
// of a relative path, bad authorities and bad percent escapes in the path
// are errors; the query is kept raw and not checked. UrlScheme,
// UrlAuthority and UrlOriginOf only split, for checks that judge the parts
// themselves. AppendUrlEscaped is the one percent-encoder. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "grafana/error.h"

namespace grafana {

struct ParsedUrl {
  std::string scheme;     // lower-cased; "" for a relative reference
  std::string host;       // "" without an authority
  std::string path;       // percent-decoded
  std::string raw_query;  // without "?"
};

// How a leading "//" is read: as an authority (a URL) or as part of the
// path (a request target that is known to be a path).
enum class UrlForm { kUrl, kPath };

// Fails with `parse "<url>": <reason>`.
Result<ParsedUrl> ParseUrl(std::string_view url, UrlForm form = UrlForm::kUrl);

// The scheme that starts `url`, as written: the text before the first ":"
// when it is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ). Empty when `url`
// starts with no scheme.
std::string_view UrlScheme(std::string_view url);

// The authority of `url` when its scheme is followed by "//": the text up to
// the first "/", "?" or "#" after it, user information included, as a view
// into `url`. nullopt without a scheme or without "//".
std::optional<std::string_view> UrlAuthority(std::string_view url);

// Where a request goes: scheme, host and port.
struct UrlOrigin {
  std::string scheme;  // lower-cased
  std::string host;    // as written, IPv6 brackets kept; no user information
  std::string port;    // as written, or the scheme's own ("80" for http,
                       // "443" for https; "" for other schemes)
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// The origin of `url`, which must have a scheme followed by "//" and an
// authority (nullopt otherwise). An empty port (`http://h:/`) counts as
// none written.
std::optional<UrlOrigin> UrlOriginOf(std::string_view url);

// Which bytes AppendUrlEscaped leaves as they are.
enum class UrlEscaping {
  // Go's url.QueryEscape: A-Z a-z 0-9 - _ . ~ kept, a space as "+", every
  // other byte as %XX.
  kQueryComponent,
  // Only a space and the bytes from 0x80 on as %XX, everything else kept:
  // what Go accepts unescaped in a path or query and escapes when sending.
  kSpaceAndNonAscii,
  // Go's url.PathEscape: A-Z a-z 0-9 - _ . ~ $ & + : = @ kept, every other
  // byte (a space and "/" included) as %XX, so that the text stays one
  // path segment.
  kPathSegment,
};

// Appends `s` to `out`, percent-encoded (upper-case hex) as `how` says.
void AppendUrlEscaped(std::string* out, std::string_view s, UrlEscaping how);

// Go's strconv.Quote form of `s`, as used in the error texts.
std::string GoQuote(std::string_view s);

}  // namespace grafana
