// Checks on the organisation base URL: is it a URL the plugin may send to,
// and does it name a local development host. URLs are read by the generic
// syntax (scheme "://" authority path ? query # fragment) and checked by
// libcurl's URL parser. No state; any thread.
#pragma once

#include <string_view>

namespace quarlo {

// True when `url` parses and its host, without a port (the part after the
// last colon when that is digits only or empty) and without enclosing
// brackets, is byte for byte "localhost" or "host.docker.internal". A URL
// that does not parse, or has no authority ("localhost:3000" is scheme
// "localhost"), gives false.
bool IsLocalDevelopmentUrl(std::string_view url);

// True when `url`, untrimmed, parses as a URL whose scheme (case-insensitive)
// is http or https and whose host part (with its port) is not empty.
bool IsValidUrl(std::string_view url);

}  // namespace quarlo
