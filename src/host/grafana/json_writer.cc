#include "grafana/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace grafana::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Shortest round-trip digits of a finite, non-zero |v|: the significant
// digits without a decimal point, and the exponent n such that the value is
// 0.DIGITS x 10^n (ECMAScript's k digits and n).
struct Decimal {
  char digits[32];
  int count = 0;
  int point = 0;
};

Decimal ShortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // Form: d[.ddd]e(+|-)xx
  Decimal d;
  const char* p = buf;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.count++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exp + 1;
  return d;
}

void AppendExponent(std::string* out, int e, bool two_digits) {
  out->push_back(e < 0 ? '-' : '+');
  int a = e < 0 ? -e : e;
  if (two_digits && a < 10) out->push_back('0');
  out->append(std::to_string(a));
}

// Digits in exponent form: d[.ddd]e±x.
void AppendScientific(std::string* out, const Decimal& d, bool two_digit_exponent) {
  out->push_back(d.digits[0]);
  if (d.count > 1) {
    out->push_back('.');
    out->append(d.digits + 1, d.count - 1);
  }
  out->push_back('e');
  AppendExponent(out, d.point - 1, two_digit_exponent);
}

// Digits in plain form, with leading "0.000" or trailing zeros as needed.
void AppendPlain(std::string* out, const Decimal& d) {
  if (d.point <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-d.point), '0');
    out->append(d.digits, d.count);
  } else if (d.point >= d.count) {
    out->append(d.digits, d.count);
    out->append(static_cast<size_t>(d.point - d.count), '0');
  } else {
    out->append(d.digits, d.point);
    out->push_back('.');
    out->append(d.digits + d.point, d.count - d.point);
  }
}

}  // namespace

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
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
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
      flush(i);
      out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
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
    AppendPlain(out, d);
  } else {
    AppendScientific(out, d, /*two_digit_exponent=*/false);
  }
}

void AppendGoFloat(std::string* out, double v) {
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  if (std::signbit(v)) out->push_back('-');
  if (v == 0) {
    out->push_back('0');
    return;
  }
  Decimal d = ShortestDigits(v);
  int exp = d.point - 1;
  // %v is %g with the shortest digits, which switches to exponent form for
  // exponents below -4 and from 6 on (precision 6 decides, not the digits).
  if (exp < -4 || exp >= 6) {
    AppendScientific(out, d, /*two_digit_exponent=*/true);
  } else {
    AppendPlain(out, d);
  }
}

}  // namespace grafana::json
