// Parsing of the URLs a resource call carries, with the rules and error
// texts of Go's net/url (which Grafana's side of the protocol speaks):
// control characters, a scheme without name, a colon in the first segment
// of a relative path, bad authorities and bad percent escapes in the path
// are errors; the query is kept raw and not checked. Pure functions; any
// thread.
#pragma once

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

// Go's strconv.Quote form of `s`, as used in the error texts.
std::string GoQuote(std::string_view s);

}  // namespace grafana
