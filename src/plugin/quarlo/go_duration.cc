#include "quarlo/go_duration.h"

#include <cstdint>
#include <string_view>

namespace quarlo {

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  // Through unsigned so that the most negative value has a magnitude.
  uint64_t u = negative ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);

  char buf[40];
  size_t w = sizeof buf;  // written from the end
  auto put = [&](char c) { buf[--w] = c; };
  auto put_text = [&](std::string_view s) {
    for (size_t i = s.size(); i > 0; --i) put(s[i - 1]);
  };
  auto put_int = [&](uint64_t v) {
    do {
      put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  };
  // Writes the low `prec` digits of `v` as a fraction without trailing
  // zeros (nothing when they are all zero) and returns the whole part.
  auto put_frac = [&](uint64_t v, int prec) {
    bool printed = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = v % 10;
      printed = printed || digit != 0;
      if (printed) put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (printed) put('.');
    return v;
  };

  if (u < 1'000'000'000) {
    if (u < 1'000) {
      put('s');
      put('n');
      put_int(u);
    } else if (u < 1'000'000) {
      put_text("\xC2\xB5s");  // µs
      put_int(put_frac(u, 3));
    } else {
      put_text("ms");
      put_int(put_frac(u, 6));
    }
  } else {
    put('s');
    u = put_frac(u, 9);
    put_int(u % 60);
    u /= 60;
    if (u > 0) {
      put('m');
      put_int(u % 60);
      u /= 60;
      if (u > 0) {
        put('h');
        put_int(u);
      }
    }
  }
  if (negative) put('-');
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace quarlo
