#include "grafana/go_float.h"

#include <cmath>

#include "grafana/shortest_decimal.h"

namespace grafana {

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

}  // namespace grafana
