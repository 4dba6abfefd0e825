/*
 * Checks, cuts, repairs and encodes UTF-8 byte strings. One function judges the sequence at the
 * start of a view; the scan for the first bad byte steps through the text by the lengths it
 * reports, and both the validity test and the repair functions build on that scan. Nothing is kept
 * between calls, and output goes into strings the caller owns.
 */
#include "grafana/utf8.h"

#include <cstdint>

namespace grafana {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Index of the first byte that begins no valid sequence, or s.size().
size_t FirstInvalid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A length of 0 has to end the scan, since adding it to i would never advance.
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;        // no overlong forms
    if (c == 0xED) hi = 0x9F;        // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;        // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // Tested before any later byte is read, so a sequence cut short at the end, such as E2 82, is
  // invalid instead of being read past the view.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) { return FirstInvalid(s) == s.size(); }

void AppendUtf8(std::string* out, char32_t code_point) {
  const uint32_t r = (code_point >= 0xD800 && code_point < 0xE000) || code_point > 0x10FFFF ? 0xFFFD : code_point;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t Utf8CutPoint(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t cut = max;
  // s[cut] is the first byte left out; while it is a continuation byte, the cut lies inside a
  // sequence. For 61 E2 82 AC and max 3 the cut steps from AC over 82 to E2 and returns 1.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++i) --cut;
  return cut;
}

void AppendValidUtf8(std::string* out, std::string_view s) {
  for (;;) {
    const size_t bad = FirstInvalid(s);
    out->append(s.substr(0, bad));
    if (bad == s.size()) return;
    out->append(kReplacement);
    // Skips one byte, not the whole broken sequence: E2 82 41 becomes two U+FFFD and "A".
    s.remove_prefix(bad + 1);
  }
}

void MakeValidUtf8(std::string* s) {
  const size_t bad = FirstInvalid(*s);
  if (bad == s->size()) return;
  // The prefix is known to be valid, so only the rest is scanned again.
  std::string out(*s, 0, bad);
  AppendValidUtf8(&out, std::string_view(*s).substr(bad));
  *s = std::move(out);
}

}  // namespace grafana
