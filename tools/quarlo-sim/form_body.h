// Decoding of application/x-www-form-urlencoded bodies, as the OAuth token
// endpoints of identity services receive them. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo_sim {

// The name/value pairs of `body`, in order: pairs split at "&", name and
// value at the first "="; "+" is a space and %XX a byte; a malformed escape
// stays as it is; empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body);

}  // namespace quarlo_sim
