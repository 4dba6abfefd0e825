/*
 * Turns a double into its shortest round-trip digits plus a decimal point position, then writes
 * that pair in exponent or plain form. ShortestDigits drops the sign, so a caller has to write the
 * minus itself before appending.
 */
#include "grafana/shortest_decimal.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace grafana {

Decimal ShortestDigits(double v) {
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back exactly. 1234.5
  // gives "1.2345e+03", hence digits "12345", exponent 3 and point 4.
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
  // from_chars rejects a leading plus, so it is skipped; a minus is left for it to read.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exp + 1;
  return d;
}

namespace {

void AppendExponent(std::string* out, int e, bool two_digits) {
  out->push_back(e < 0 ? '-' : '+');
  int a = e < 0 ? -e : e;
  if (two_digits && a < 10) out->push_back('0');
  out->append(std::to_string(a));
}

}  // namespace

void AppendScientific(std::string* out, const Decimal& d, bool two_digit_exponent) {
  out->push_back(d.digits[0]);
  if (d.count > 1) {
    out->push_back('.');
    out->append(d.digits + 1, d.count - 1);
  }
  out->push_back('e');
  AppendExponent(out, d.point - 1, two_digit_exponent);
}

void AppendPlain(std::string* out, const Decimal& d) {
  // For 0.001 the digits are "1" and point is -2, which writes "0.", two zeros and "1".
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

}  // namespace grafana
