/*
 * Tests the text form of a query interval and its substitution into query text. Intervals are in
 * milliseconds; one macro inserts the rounded-down short form, the other the plain number, so the
 * two can stand for different lengths.
 */
#include "quarlo/interval_macros.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quarlo {
namespace {

constexpr int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

// Division drops the remainder: 90 s gives 1m, and 800 days give 2y at 365 days a year. Anything
// below 1 ms is raised to 1ms.
TEST(FormatIntervalTest, TakesTheLargestUnitReachedAndDropsTheRest) {
  struct {
    int64_t ms;
    std::string want;
  } cases[] = {
      {-5, "1ms"},
      {0, "1ms"},
      {1, "1ms"},
      {999, "999ms"},
      {kSecond, "1s"},
      {1500, "1s"},  // not 1500ms: the unit is the largest one reached
      {59 * kSecond + 999, "59s"},
      {kMinute, "1m"},
      {90 * kSecond, "1m"},
      {kHour, "1h"},
      {25 * kHour, "1d"},
      {7 * kDay, "7d"},
      {364 * kDay, "364d"},
      {365 * kDay, "1y"},
      {800 * kDay, "2y"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatInterval(c.ms), c.want) << c.ms;
}

// $__interval is a prefix of $__interval_ms, so the longer name must be tried first; otherwise
// 1500 ms would give "1s_ms" instead of 1500.
TEST(ReplaceIntervalMacrosTest, ReplacesBothMacrosEverywhere) {
  struct {
    std::string text;
    int64_t interval_ms;
    std::string want;
  } cases[] = {
      {"* | timeslice $__interval", 30 * kSecond, "* | timeslice 30s"},
      {"span=$__interval_ms", 1500, "span=1500"},
      {"$__interval_ms/$__interval", 90 * kSecond, "90000/1m"},
      {"$__interval$__interval", kMinute, "1m1m"},
      {"$__interval_msx", kSecond, "1000x"},  // the longer macro, then the rest
      {"$$__interval $__interva", 2 * kHour, "$2h $__interva"},
      {"a=$__interval b=$__interval_ms", 0, "a=1s b=1000"},  // no interval: Grafana's 1000 ms
      {"a=$__interval b=$__interval_ms", -20, "a=1s b=1000"},
      {"no macro here", kMinute, "no macro here"},
      {"", kMinute, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceIntervalMacros(c.text, c.interval_ms), c.want) << c.text;
}

}  // namespace
}  // namespace quarlo
