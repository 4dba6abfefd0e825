/*
 * Decides whether a query can be sent and gives an ad-hoc text its final shape. CanRunQuery looks
 * only at the field its type uses: the text, read rune by rune through IsBlank, or the saved
 * search id, which is checked for emptiness alone. PrepareQuery does no checks of its own, so
 * callers run CanRunQuery first.
 */
#include "quarlo/query_text.h"

#include <cstdint>
#include <utility>

#include "grafana/utf8.h"

namespace quarlo {
namespace {

constexpr std::string_view kAdhoc = "adhoc";
constexpr std::string_view kSaved = "saved";

// Unicode's White_Space code points (what Go's unicode.IsSpace accepts).
bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, falls just outside this range and so counts as text.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The code point at the start of `s` and its length in bytes; an invalid
// sequence reads as one byte that is not a space.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s) {
  size_t n = grafana::Utf8SequenceLength(s);
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1: return {b(0), 1};
    case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    // E3 80 80 gives 3 << 12 = 0x3000, the ideographic space, so a text of nothing else is blank.
    case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    case 4: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    default: return {0xFFFD, 1};
  }
}

}  // namespace

bool IsBlank(std::string_view s) {
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (!IsSpaceRune(rune)) return false;
    s.remove_prefix(size);
  }
  return true;
}

grafana::Status CanRunQuery(const QuarloQuery& query) {
  if (query.type == kAdhoc) {
    if (IsBlank(query.query)) return grafana::Fail("query is empty");
    return {};
  }
  if (query.type == kSaved) {
    if (query.saved_search_id.empty()) return grafana::Fail("saved search ID is missing");
    return {};
  }
  return grafana::Fail(grafana::Format1("unsupported query type: %v", query.type));
}

std::string PrepareQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 18);
  bool in_run = false;
  for (char c : query) {
    if (c == '\r' || c == '\n' || c == '\t') {
      // Plain spaces are not part of a run, so "a \n b" keeps three spaces between its letters.
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  out.append("\n// Grafana plugin");
  return out;
}

}  // namespace quarlo
