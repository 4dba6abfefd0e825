// Small functions for JSON text in the simulator: quoted strings with standard
// escaping, numbers in their shortest form, and a whole-document validity
// check. The simulator writes only simple documents (pages, tokens, records),
// so a full writer would be more than it needs. All functions are pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarlo_sim {

// Appends `s` as a quoted JSON string: quote, backslash and control
// characters are escaped, bytes that are not valid UTF-8 become \ufffd;
// everything else is copied.
void AppendJsonString(std::string* out, std::string_view s);

// Appends the shortest decimal form of `v` that reads back to the same
// double; non-finite values are written as null.
void AppendJsonNumber(std::string* out, double v);

// Appends `v` with exactly `decimals` digits after the point.
void AppendFixed(std::string* out, double v, int decimals);

void AppendInt(std::string* out, int64_t v);

// True when `text` is exactly one JSON value, surrounded by white space at most.
bool IsValidJson(std::string_view text);

}  // namespace quarlo_sim
