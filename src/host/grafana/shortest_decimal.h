// The shortest decimal digits that read back to the same double, and the
// two ways of writing them (plain and exponent form). The JSON number form
// and Go's float text both start from these digits and differ only in when
// they switch to the exponent form. Pure; any thread.
#pragma once

#include <string>

namespace grafana {

// Shortest round-trip digits of a finite, non-zero |v|: the significant
// digits without a decimal point, and the exponent n such that the value is
// 0.DIGITS x 10^n (ECMAScript's k digits and n).
struct Decimal {
  char digits[32];
  int count = 0;
  int point = 0;
};

Decimal ShortestDigits(double v);

// Digits in exponent form: d[.ddd]e±x, the exponent with at least two
// digits when `two_digit_exponent` is set.
void AppendScientific(std::string* out, const Decimal& d, bool two_digit_exponent);

// Digits in plain form, with leading "0.000" or trailing zeros as needed.
void AppendPlain(std::string* out, const Decimal& d);

}  // namespace grafana
