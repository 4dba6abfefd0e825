// The query string of a request to the search service, escaped as Go's
// url.Values encodes one; the OAuth form body and the secret's forms that
// are scrubbed from texts use the same escaping. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "quarlo/request_params.h"

namespace quarlo {

// The query string of `params`: names in ascending byte order, each name's
// values in list order, "name=value" pairs joined by "&", both escaped as
// query components (grafana::UrlEscaping::kQueryComponent: A-Z a-z 0-9 - _
// . ~ kept, a space as "+", every other byte as %XX). Empty for an empty map.
std::string EncodeQuery(const RequestParams& params);

}  // namespace quarlo
