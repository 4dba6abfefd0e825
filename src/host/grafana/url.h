// The one URL parser of the code base, by the generic syntax (scheme ":"
// ["//" authority] path ["?" query] ["#" fragment]). ParseUrl reads the URLs
// a resource call or an outgoing request carries, with the rules and error
// texts of Go's net/url (which Grafana's side of the protocol speaks):
// control characters, a scheme without name, a colon in the first segment
// of a relative path, bad authorities and bad percent escapes in the path
// are errors; the query is kept raw and not checked. UrlScheme and
// UrlAuthority only split, for checks that judge the parts themselves.
// Pure functions; any thread.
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

// Go's strconv.Quote form of `s`, as used in the error texts.
std::string GoQuote(std::string_view s);

}  // namespace grafana
