// Repairing the text of a JSON document the way Go's decoder reads it, for
// result pages that a service wrote carelessly: a byte that begins no valid
// UTF-8 sequence becomes U+FFFD, and so does an escaped surrogate that is not
// half of a pair ("\ud800" alone, a low one first). Go's decoder keeps such
// an event with U+FFFD in it; simdjson refuses the whole line. Only the
// failure path pays: a line is repaired after simdjson refused it, then
// parsed again. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarlo {

// Writes the repaired `text` to `out` and returns true when anything needed
// repair; returns false (leaving `out` unspecified) when `text` is already
// valid UTF-8 without a lone surrogate escape. The result is valid UTF-8;
// its escapes all pair up. Nothing else changes: a malformed document stays
// malformed.
bool RepairJsonText(std::string_view text, std::string* out);

}  // namespace quarlo
