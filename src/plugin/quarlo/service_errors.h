// Turning the body of a failed search-service response into a readable
// failure. The service answers errors with a JSON object whose "message" is
// either plain text or a serialised error object ({"name":..,"message":..,
// further members}), which is formatted as "name: message" or
// "name: message (key: value, ...)". Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/json_value.h"

namespace quarlo {

// The failure carrying the service's own message when `body` is a JSON object
// (or null) with a string member "message"; nullopt otherwise. The message is
// formatted by ParseJavaScriptError when it holds a serialised error object.
// The failure is the service's: its error source is downstream.
std::optional<grafana::Error> ParseErrorFromResponse(std::string_view body);

// "name: message" or "name: message (k1: v1, k2: v2)" when `text` is a JSON
// object with string members "name" and "message"; nullopt otherwise. The
// further members are listed sorted by name; values render as Go's %v would
// print them (strings bare, numbers shortest, null as <nil>, arrays as
// [a b], objects as map[k:v]).
std::optional<grafana::Error> ParseJavaScriptError(std::string_view text);

// The most bytes of a service's answer that an error text quotes.
inline constexpr size_t kMaxQuotedBytes = 4 << 10;

// `body` as an error text quotes it: whole up to kMaxQuotedBytes, else its
// start followed by "... (N bytes)".
std::string QuoteBody(std::string_view body);

// Appends `value` as Go's %v prints a decoded JSON value.
void AppendGoValue(std::string* out, const JsonValue& value);

}  // namespace quarlo
