// Decoding a JSON document into a record's members by the rules users of the
// settings and query documents already know from Go's encoding/json:
//  - a key fills the member whose JSON key it equals byte for byte, or failing
//    that the first member whose key it equals case-insensitively (ASCII
//    letters, and the Kelvin sign and long s folding to k and s);
//  - keys that match no member are ignored, whatever their value;
//  - null leaves a text member unchanged and makes an optional number absent;
//  - a value of the wrong JSON type fails the whole decode;
//  - a later duplicate key overwrites an earlier one;
//  - the document must be one valid JSON value, an object or null; null
//    leaves every member as it was;
//  - texts decode as Go does: invalid UTF-8 bytes and lone surrogate escapes
//    become U+FFFD.
// Failure messages are Go's own ("unexpected end of JSON input", "invalid
// character 'x' looking for beginning of value", "json: cannot unmarshal
// string into Go struct field PluginSettings.queryTimeoutSec of type
// float64"). Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "grafana/error.h"

namespace quarlo {
class JsonValue;
}

namespace quarlo::gojson {

// One member of the record: its JSON key and where its value goes. A text
// member is a Go string, an optional number a Go *float64, an integer a Go
// int (a number with a fraction or an exponent, or beyond 64 bits, fails;
// null leaves it unchanged), a JsonValue any JSON value, kept whole for the
// caller to read (null leaves it unchanged).
struct Member {
  std::string_view key;
  std::variant<std::string*, std::optional<double>*, int64_t*, JsonValue*> target;
};

// How the record is named in messages: Go's package and type name.
struct RecordName {
  std::string_view package;  // "settings"
  std::string_view type;     // "PluginSettings"
};

// Decodes `document` into `members`. On failure, members may be partly
// filled; callers discard the record.
grafana::Status Decode(std::string_view document, RecordName record, std::span<const Member> members);

// Checks that `document` is exactly one valid JSON value (white space around
// it allowed, nesting at most 10000 deep). Fails with Go's syntax message.
grafana::Status CheckValid(std::string_view document);

// The four hex digits at s[i..i+4) (either letter case) as a number, or -1:
// the code unit of a "\uXXXX" escape whose digits start at i.
int32_t Hex4(std::string_view s, size_t i);

// Whether `key` equals the ASCII text `name` under Go's case folding.
bool EqualFold(std::string_view name, std::string_view key);

}  // namespace quarlo::gojson
