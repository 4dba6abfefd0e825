#include "quarlo/time_convert.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "grafana/ascii.h"

namespace quarlo {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMicrosPerSecond = 1'000'000;

}  // namespace

std::optional<double> ParseDecimalNumber(std::string_view text) {
  // Check the grammar first: from_chars alone would also take "inf", "nan"
  // and a prefix of the text.
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t mantissa_begin = i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && grafana::ascii::IsDigit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && grafana::ascii::IsDigit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  // The exponent, saturated; only its sign and rough size matter below.
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == n || !grafana::ascii::IsDigit(text[i])) return std::nullopt;
    while (i < n && grafana::ascii::IsDigit(text[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // from_chars takes no leading '+'.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, text.data() + n, value, std::chars_format::general);
  if (ec == std::errc() && ptr == text.data() + n) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: too large (rejected) or too small (reads as zero). The
  // decimal exponent of the first significant digit tells which.
  int64_t position = static_cast<int64_t>(int_digits);  // digits before the point
  for (size_t k = mantissa_begin; k < mantissa_end; ++k) {
    if (text[k] == '.') continue;
    if (text[k] != '0') break;
    --position;
  }
  if (exponent + position - 1 > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

std::optional<int64_t> QuarloTimeToGrafanaTime(double seconds) {
  // |x| below 9.2e18 keeps the truncation inside int64; the nanosecond
  // checks below give the real limit.
  if (!std::isfinite(seconds) || !(std::fabs(seconds) < 9.2e18)) return std::nullopt;
  int64_t s = static_cast<int64_t>(seconds);
  int64_t u = static_cast<int64_t>(std::round((seconds - static_cast<double>(s)) * 1e6));
  if (u < 0) {
    s -= 1;
    u += kMicrosPerSecond;
  } else if (u >= kMicrosPerSecond) {
    s += 1;
    u -= kMicrosPerSecond;
  }
  int64_t nanos = 0;
  if (__builtin_mul_overflow(s, kNanosPerSecond, &nanos) || __builtin_add_overflow(nanos, u * 1000, &nanos)) {
    return std::nullopt;
  }
  return nanos;
}

std::optional<int64_t> QuarloTimeToGrafanaTime(std::string_view seconds_text) {
  const std::optional<double> seconds = ParseDecimalNumber(seconds_text);
  if (!seconds) return std::nullopt;
  return QuarloTimeToGrafanaTime(*seconds);
}

int64_t UnixSeconds(int64_t unix_ms) {
  int64_t secs = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --secs;
  return secs;
}

}  // namespace quarlo
