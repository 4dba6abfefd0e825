/*
 * Appends JSON strings and numbers to a caller's string. AppendString scans over bytes that need
 * no escape and copies each such run in one piece when it meets an escape or the end. AppendNumber
 * takes the shortest digits and lets the position of the decimal point choose between plain and
 * exponent form.
 */
#include "grafana/json_writer.h"

#include <cmath>

#include "grafana/ascii.h"
#include "grafana/shortest_decimal.h"
#include "grafana/utf8.h"

namespace grafana::json {

void AppendString(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  size_t i = 0;
  size_t start = 0;  // first byte not yet copied
  auto flush = [&](size_t upto) { out->append(s.data() + start, upto - start); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      out->push_back('\\');
      switch (c) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '\b': out->push_back('b'); break;
        case '\f': out->push_back('f'); break;
        case '\n': out->push_back('n'); break;
        case '\r': out->push_back('r'); break;
        case '\t': out->push_back('t'); break;
        default:
          out->append("u00");
          out->push_back(ascii::kHexLower[c >> 4]);
          out->push_back(ascii::kHexLower[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      flush(i);
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // Masking with 0xFE drops the lowest bit, so one comparison matches both A8 and A9.
      flush(i);
      out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    // Other valid sequences join the pending run and are copied unchanged.
    i += n;
  }
  flush(i);
  out->push_back('"');
}

void AppendNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  if (v == 0) {  // -0 too
    out->push_back('0');
    return;
  }
  if (v < 0) out->push_back('-');
  Decimal d = ShortestDigits(v);
  // Plain digits for 1e-6 <= |v| < 1e21.
  if (d.point > -6 && d.point <= 21) {
    // 1e-6 has point -5 and stays plain, 1e-7 has -6 and does not; 1e20 has 21, 1e21 has 22.
    AppendPlain(out, d);
  } else {
    AppendScientific(out, d, /*two_digit_exponent=*/false);
  }
}

}  // namespace grafana::json
