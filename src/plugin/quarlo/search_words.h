// The words of a search that Grafana's logs view highlights in each line,
// and the frame meta "custom" object that hands them over together with the
// query's event limit (Grafana shows "limit reached" from it).
//
// The words are the plain terms and the values of the search text before
// its first "|" (the commands after it filter nothing by words): `error`,
// `"disk full"` and `host="web 1"` give error, disk full and web 1. Field
// names, comparison operators, parentheses, AND, OR and NOT (any letter
// case) and a lone * are left out, and so is the term right after NOT or
// the value of a != (those lines do not hold it). Quoted text is read with
// its \" and \\ escapes. Each word is written as the pattern Grafana
// matches it with: regular-expression characters escaped, * as any run of
// non-blank characters, without letter case ("(?i)" in front).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo {

// The words of `search`, each once, in order of appearance, as written
// (before they become patterns).
std::vector<std::string> SearchTerms(std::string_view search);

// A term as the pattern Grafana highlights it by.
std::string HighlightPattern(std::string_view term);

// {"limit":<limit>,"searchWords":[<patterns of the terms of search>]}.
std::string LogsMetaCustom(int64_t limit, std::string_view search);

}  // namespace quarlo
