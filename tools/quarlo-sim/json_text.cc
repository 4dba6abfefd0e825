/*
 * Appends JSON fragments to a string the caller owns, leaving what is already there, and checks
 * whole texts with simdjson.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>

#include <simdjson.h>

#include "grafana/ascii.h"
#include "grafana/utf8.h"

namespace quarlo_sim {

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test below without
    // this cast.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Readers reject invalid UTF-8, so a stray byte becomes U+FFFD.
      const size_t n = grafana::Utf8SequenceLength(s.substr(i));
      if (n == 0) {
        out->append("\\ufffd");
        ++i;
      } else {
        out->append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(grafana::ascii::kHexLower[c >> 4]);
          out->push_back(grafana::ascii::kHexLower[c & 0xF]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

void AppendJsonNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out->append(buf, r.ptr);
}

// Writes 1.5 with three decimals as 1.500, and null for infinities and NaN, which JSON cannot
// express.
void AppendFixed(std::string* out, double v, int decimals) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimals);
  out->append(buf, r.ptr);
}

void AppendInt(std::string* out, int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out->append(buf, r.ptr);
}

// The DOM parser reads the text to its end, so trailing content and empty text both fail. The
// padded copy is needed because simdjson may read past the end of its input.
bool IsValidJson(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  return !parser.parse(simdjson::padded_string(text)).get(root);
}

}  // namespace quarlo_sim
