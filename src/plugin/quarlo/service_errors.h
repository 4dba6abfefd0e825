// Turning the body of a failed search-service response into a readable
// failure. The service answers errors with a JSON object whose "message" is
// either plain text or a serialised error object ({"name":..,"message":..,
// further members}), which is formatted as "name: message" or
// "name: message (key: value, ...)".
//
// Every text taken from the service is shown through QuoteBody or
// QuoteValue: the secrets of a Redactor are removed first, then the text is
// cut to kMaxQuotedBytes, so that no answer, however long, makes a long
// error, and no secret shows even where the cut falls inside it. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/json_value.h"
#include "quarlo/redactor.h"

namespace quarlo {

// The failure carrying the service's own message when `body` is a JSON object
// (or null) with a string member "message"; nullopt otherwise. The message is
// formatted by ParseJavaScriptError when it holds a serialised error object.
// The failure is the service's: its error source is downstream.
std::optional<grafana::Error> ParseErrorFromResponse(std::string_view body, const Redactor& redactor = {});

// "name: message" or "name: message (k1: v1, k2: v2)" when `text` is a JSON
// object with string members "name" and "message"; nullopt otherwise. The
// further members are listed sorted by name; values render as Go's %v would
// print them (strings bare, numbers shortest, null as <nil>, arrays as
// [a b], objects as map[k:v]).
std::optional<grafana::Error> ParseJavaScriptError(std::string_view text);

// The most bytes of a service's answer that an error text quotes.
inline constexpr size_t kMaxQuotedBytes = 4 << 10;

// `body` as an error text quotes it, with the forms of `redactor`'s secrets
// replaced: whole up to kMaxQuotedBytes (without an end that starts a
// secret, as a service that cut its own quote leaves), else its start (cut
// at a character boundary, any start of a secret at its end removed)
// followed by "... (N bytes)", N being the length of `body`.
std::string QuoteBody(std::string_view body, const Redactor& redactor = {});

// A value of the service's (a job id or status) as a text shows it: "xxxxx"
// when it is one of the secrets, whatever its length; else QuoteBody.
std::string QuoteValue(std::string_view value, const Redactor& redactor = {});

// Appends `value` as Go's %v prints a decoded JSON value.
void AppendGoValue(std::string* out, const JsonValue& value);

}  // namespace quarlo
