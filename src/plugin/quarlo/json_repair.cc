/*
 * Repairs in two passes: invalid bytes first, then lone surrogate escapes in the resulting text.
 * The second pass copies only from the first replacement on, so text without a lone surrogate
 * costs a scan and no copy.
 */
#include "quarlo/json_repair.h"

#include <cstdint>

#include "grafana/utf8.h"
#include "quarlo/go_json.h"

namespace quarlo {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

bool IsHigh(int32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(int32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The escaped code unit "\uXXXX" at text[i], or -1.
int32_t EscapedUnit(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  return gojson::Hex4(text, i + 2);
}

// Replaces lone surrogate escapes; returns whether any was found.
bool RepairSurrogates(std::string_view text, std::string* out) {
  bool changed = false;
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    const int32_t unit = EscapedUnit(text, i);
    if (unit < 0) {
      i += 2;  // any other escape, "\\" included, is two bytes
      continue;
    }
    if (IsHigh(unit) && IsLow(EscapedUnit(text, i + 6))) {
      i += 12;
      continue;
    }
    if (IsHigh(unit) || IsLow(unit)) {
      out->append(text.substr(copied, i - copied));
      out->append(kReplacementEscape);
      changed = true;
      copied = i + 6;
    }
    i += 6;
  }
  if (changed) out->append(text.substr(copied));
  return changed;
}

}  // namespace

bool RepairJsonText(std::string_view text, std::string* out) {
  std::string valid;
  const bool invalid_bytes = !grafana::IsValidUtf8(text);
  if (invalid_bytes) {
    grafana::AppendValidUtf8(&valid, text);
    // From here `text` views `valid`, which must stay unchanged until the surrogate pass is done.
    text = valid;
  }
  // `text` must not view `*out`, or this would clear the input before it is scanned.
  out->clear();
  if (RepairSurrogates(text, out)) return true;
  if (!invalid_bytes) return false;
  *out = std::move(valid);
  return true;
}

}  // namespace quarlo
