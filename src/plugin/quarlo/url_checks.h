// Checks on the organisation base URL: is it a URL the plugin may send to,
// and does it name a local development host. URLs are read by the generic
// syntax (scheme "://" authority path ? query # fragment), split by
// grafana/url.h and checked by libcurl's URL parser, which also judges the
// host's characters and the port's range. No state; any thread.
#pragma once

#include <string_view>

namespace quarlo {

// True when `url` parses and its host, without a port (the part after the
// last colon outside brackets; a port that is not digits does not parse)
// and without enclosing brackets, is byte for byte "localhost" or
// "host.docker.internal". A URL
// that does not parse, or has no authority ("localhost:3000" is scheme
// "localhost"), gives false.
bool IsLocalDevelopmentUrl(std::string_view url);

// True when `url`, untrimmed, parses as a URL whose scheme (case-insensitive)
// is http or https and whose host part (with its port) is not empty.
bool IsValidUrl(std::string_view url);

}  // namespace quarlo
