/*
 * Checks how decimal text and seconds become nanosecond times, and how Unix milliseconds become
 * whole seconds. Two parameterised suites run tables through the text parser and the numeric
 * conversion, and a plain test then covers the overload that takes text and shows both sets of
 * rules at once. An empty optional is the only failure signal, so unreadable text and a time out
 * of range look the same to a caller. The last test is separate and covers only the rounding
 * direction of the millisecond division.
 */
#include "quarlo/time_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace quarlo {
namespace {

// An empty want means that the text must be refused.
struct ParseCase {
  std::string text;
  std::optional<double> want;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

// The fixture has no state; it only ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P share.
class ParseDecimalNumberTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDecimalNumberTest, ReadsOnlyPlainDecimalText) {
  const ParseCase& c = GetParam();
  const std::optional<double> got = ParseDecimalNumber(c.text);
  // Fatal on a mismatch, so the dereference of got below is reached only when both sides hold a
  // value.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
  if (c.want) {
    EXPECT_EQ(*got, *c.want) << c.text;
    // -0.0 and 0.0 compare equal, so the sign needs its own check: "-0" and "-1e-400" must both
    // keep their minus.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.text;
  }
}

// Range is judged on the whole number, not on digits or exponent alone. 0.001e-322 is 1e-325,
// below the smallest double of about 4.9e-324, and reads as 0; 999e306 is 9.99e308, above the
// largest of about 1.8e308, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDecimalNumberTest,
    testing::Values(ParseCase{"1.1234567", 1.1234567}, ParseCase{"60", 60}, ParseCase{"-1.5", -1.5},
                    ParseCase{"+2.5", 2.5}, ParseCase{".5", 0.5}, ParseCase{"5.", 5}, ParseCase{"1e3", 1000},
                    ParseCase{"1E+3", 1000}, ParseCase{"2.5e-1", 0.25}, ParseCase{"-0", -0.0},
                    ParseCase{"1700000000.123456", 1700000000.123456},
                    // Too small to represent: reads as zero of its sign.
                    ParseCase{"1e-400", 0.0}, ParseCase{"-1e-400", -0.0}, ParseCase{"0.001e-322", 0.0},
                    // Beyond the double range.
                    ParseCase{"1e400", std::nullopt}, ParseCase{"-1e309", std::nullopt},
                    ParseCase{"999e306", std::nullopt}, ParseCase{"1e99999999999999999999", std::nullopt},
                    // Not plain decimal text.
                    ParseCase{"", std::nullopt}, ParseCase{"abc", std::nullopt}, ParseCase{" 1", std::nullopt},
                    ParseCase{"1 ", std::nullopt}, ParseCase{"1\n", std::nullopt}, ParseCase{"0x10", std::nullopt},
                    ParseCase{"0x1p3", std::nullopt}, ParseCase{"inf", std::nullopt},
                    ParseCase{"Infinity", std::nullopt}, ParseCase{"-inf", std::nullopt}, ParseCase{"nan", std::nullopt},
                    ParseCase{"NaN", std::nullopt}, ParseCase{".", std::nullopt}, ParseCase{"-", std::nullopt},
                    ParseCase{"+", std::nullopt}, ParseCase{"+-1", std::nullopt}, ParseCase{"1e", std::nullopt},
                    ParseCase{"1e+", std::nullopt}, ParseCase{"1.2.3", std::nullopt}, ParseCase{"1_000", std::nullopt},
                    ParseCase{"١", std::nullopt}));

// Seconds in, nanoseconds out; an empty want_nanos means that the value is no representable time.
struct TimeCase {
  double seconds;
  std::optional<int64_t> want_nanos;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.seconds; }

class SecondsToTimeTest : public testing::TestWithParam<TimeCase> {};

// The result has microsecond precision, although it is counted in nanoseconds. For 1.1234567 the
// fraction is 123456.7 microseconds, which rounds to 123457 and gives 1'123'457'000.
TEST_P(SecondsToTimeTest, KeepsMicrosecondsRoundedHalfAwayFromZero) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(QuarloTimeToGrafanaTime(c.seconds), c.want_nanos) << c.seconds;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The largest signed 64-bit count is 9'223'372'036'854'775'807 nanoseconds, so 9223372036 whole
// seconds fit and 9223372037 do not. Infinities and NaN must be refused too, since converting them
// to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondsToTimeTest,
    testing::Values(TimeCase{60.5, 60'500'000'000}, TimeCase{1.1234567, 1'123'457'000},
                    TimeCase{0.0000025, 3'000},  // the half microsecond rounds away from zero
                    TimeCase{-0.0000025, -3'000}, TimeCase{-1.5, -1'500'000'000},  // borrows a second
                    TimeCase{-0.9999999, -1'000'000'000},                          // u = -10^6 borrows it all
                    TimeCase{0.9999996, 1'000'000'000},                            // u = 10^6 carries
                    TimeCase{0, 0}, TimeCase{-0.0, 0}, TimeCase{1700000000.123456, 1'700'000'000'123'456'000},
                    TimeCase{0.0000004, 0},
                    // The limits of a signed 64-bit count of nanoseconds.
                    TimeCase{9223372036.0, 9'223'372'036'000'000'000}, TimeCase{9223372037.0, std::nullopt},
                    TimeCase{-9223372036.0, -9'223'372'036'000'000'000}, TimeCase{-9223372037.0, std::nullopt},
                    TimeCase{1e19, std::nullopt}, TimeCase{-1e300, std::nullopt}, TimeCase{kInf, std::nullopt},
                    TimeCase{-kInf, std::nullopt}, TimeCase{std::nan(""), std::nullopt}));

// Text goes through the same rounding as a double, and the parser's strictness still applies: the
// leading space in " 60" is enough for a refusal.
TEST(SecondsTextToTimeTest, ReadsTextAsSeconds) {
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("1.1234567")), 1'123'457'000);
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("0.0000025")), 3'000);
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("-1.5")), -1'500'000'000);
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("abc")), std::nullopt);
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("1e400")), std::nullopt);
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view("1e300")), std::nullopt);  // a double, but not a time
  EXPECT_EQ(QuarloTimeToGrafanaTime(std::string_view(" 60")), std::nullopt);
}

// Integer division in C++ truncates toward zero, which would turn -1 ms into second 0 and -1001 ms
// into -1; the expected values are -1 and -2. The row with the smallest int64_t also rules out
// lowering ms before the division, as that would overflow.
TEST(UnixSecondsTest, RoundsTowardMinusInfinity) {
  struct {
    int64_t ms, want;
  } cases[] = {
      {0, 0},          {1900, 1},        {60000, 60},       {999, 0},
      {-1, -1},        {-500, -1},       {-1000, -1},       {-1001, -2},
      {1740823200123, 1740823200},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() / 1000 - 1},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() / 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(UnixSeconds(c.ms), c.want) << c.ms;
}

}  // namespace

}  // namespace quarlo
