#include "grafana/utf8.h"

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
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) { return FirstInvalid(s) == s.size(); }

void AppendValidUtf8(std::string* out, std::string_view s) {
  for (;;) {
    const size_t bad = FirstInvalid(s);
    out->append(s.substr(0, bad));
    if (bad == s.size()) return;
    out->append(kReplacement);
    s.remove_prefix(bad + 1);
  }
}

void MakeValidUtf8(std::string* s) {
  const size_t bad = FirstInvalid(*s);
  if (bad == s->size()) return;
  std::string out(*s, 0, bad);
  AppendValidUtf8(&out, std::string_view(*s).substr(bad));
  *s = std::move(out);
}

}  // namespace grafana
