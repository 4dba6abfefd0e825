/*
 * Turns a search text into highlight patterns for a logs view. LogsMetaCustom takes the terms from
 * SearchTerms, passes each through HighlightPattern and writes the results as JSON. SearchTerms
 * walks the text once with a single index, which ReadQuoted also moves, and keeps a negation flag
 * that the next term uses up. Malformed text is not rejected: an unclosed quote simply runs to the
 * end.
 */
#include "quarlo/search_words.h"

#include <algorithm>

#include "grafana/json_writer.h"

namespace quarlo {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// A quote ends a word too, so host="web 1" is read as the word host= followed by a quoted text.
bool Ends(char c) { return IsBlank(c) || c == '(' || c == ')' || c == '"' || c == '|'; }
bool IsComparison(char c) { return c == '=' || c == '!' || c == '<' || c == '>'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsOperator(std::string_view word) {
  std::string lower;
  for (char c : word) lower.push_back(Lower(c));
  return lower == "and" || lower == "or" || lower == "not";
}

// Reads a quoted text whose opening quote is at `i`; moves `i` past the
// closing quote (or to the end when there is none).
std::string ReadQuoted(std::string_view s, size_t& i) {
  std::string out;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      ++i;
      return out;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SearchTerms(std::string_view search) {
  std::vector<std::string> terms;
  bool negated = false;  // the next term is excluded from the results
  const auto add = [&](std::string term) {
    // The flag is used up even by a term that is then dropped, so in NOT * error the word error is
    // still kept.
    const bool skip = negated;
    negated = false;
    if (skip || term.empty() || term == "*") return;
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  };
  size_t i = 0;
  while (i < search.size()) {
    const char c = search[i];
    if (c == '|') break;
    if (IsBlank(c) || c == '(' || c == ')') {
      ++i;
      continue;
    }
    if (c == '"') {
      add(ReadQuoted(search, i));
      continue;
    }
    const size_t start = i;
    while (i < search.size() && !Ends(search[i])) ++i;
    std::string_view word = search.substr(start, i - start);
    const size_t op = std::find_if(word.begin(), word.end(), IsComparison) - word.begin();
    if (op == word.size()) {
      if (IsOperator(word)) {
        if (Lower(word[0]) == 'n') negated = true;
        continue;
      }
      add(std::string(word));
      continue;
    }
    // field=value, field!=value, field>=value ...: the value is the term.
    size_t value_at = op;
    while (value_at < word.size() && IsComparison(word[value_at])) ++value_at;
    // For host!=web1, op is 4 and value_at is 6; the operator text is != and web1 is left out.
    if (word.substr(op, value_at - op).find('!') != std::string_view::npos) negated = true;
    if (value_at < word.size()) {
      add(std::string(word.substr(value_at)));
    } else if (i < search.size() && search[i] == '"') {
      add(ReadQuoted(search, i));
    } else {
      // No value touches the operator, as in status!= error: the flag is cleared so that error
      // still counts as a term.
      negated = false;
    }
  }
  return terms;
}

std::string HighlightPattern(std::string_view term) {
  std::string out = "(?i)";
  for (char c : term) {
    // Handled before the escaping below, which would make the star literal: a.b* gives
    // (?i)a\.b\S*.
    if (c == '*') {
      out += "\\S*";
      continue;
    }
    if (std::string_view("\\^$.|?+()[]{}/-").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string LogsMetaCustom(int64_t limit, std::string_view search) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("limit");
  w.Int(limit);
  w.Key("searchWords");
  w.BeginArray();
  for (const std::string& term : SearchTerms(search)) w.String(HighlightPattern(term));
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace quarlo
