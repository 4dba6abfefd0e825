// Small pure functions of the plugin: URL checks on the organisation base URL
// and the short duration form used in log lines and messages. URLs are read
// by the generic syntax (scheme "://" authority path ? query # fragment) and
// checked by libcurl's URL parser. No state; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quarlo {

// True when `url` parses and its host, without a port (the part after the
// last colon when that is digits only or empty) and without enclosing
// brackets, is byte for byte "localhost" or "host.docker.internal". A URL
// that does not parse, or has no authority ("localhost:3000" is scheme
// "localhost"), gives false.
bool isLocalDevelopmentURL(std::string_view url);

// True when `url`, untrimmed, parses as a URL whose scheme (case-insensitive)
// is http or https and whose host part (with its port) is not empty.
bool isValidURL(std::string_view url);

// Go's short duration form: "0s", "1.5ms", "500ms", "1.3s", "1m30s",
// "1h0m0s", "1h2m3.5s", "µs" with U+00B5, a leading "-" when negative.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quarlo
