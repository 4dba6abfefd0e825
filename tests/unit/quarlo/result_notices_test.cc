/*
 * Checks the warning shown when a search returned more events than were fetched, from the number
 * formatting up to the frame that carries it. GroupThousands writes the counts, LimitNoticeText
 * decides whether there is a warning and words it, and AddResultsMeta stores the text with the
 * executed query in the frame's meta. A total of -1 stands for an unknown count throughout.
 */
#include "quarlo/result_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Groups of three are counted from the right and the minus sign is not a digit, so -1234 becomes
// "-1 234" but -100 gets no space. The last case is the largest int64_t.
TEST(ResultNoticesTest, GroupsThousandsWithSpaces) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},           {999, "999"},         {1000, "1 000"},
      {10000, "10 000"},  {250000, "250 000"},  {1234567, "1 234 567"},
      {-1234, "-1 234"},  {-100, "-100"},       {9223372036854775807, "9 223 372 036 854 775 807"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(quarlo::GroupThousands(n), want) << n;
}

// A warning needs two things: collected has reached the limit, and the total is either unknown or
// larger than collected. With a limit of 10000, 10000 of 10001 warns, 10000 of 10000 does not, and
// 9999 of 250000 does not either.
TEST(ResultNoticesTest, WarnsOnlyWhenTheLimitHidesEvents) {
  struct Case {
    int64_t collected, total;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {10000, 250000,
       "Showing the first 10 000 of 250 000 events. Narrow the search or the time range to see the rest."},
      {10000, 10001, "Showing the first 10 000 of 10 001 events. Narrow the search or the time range to see the rest."},
      {10000, -1,
       "Showing the first 10 000 events; there may be more. Narrow the search or the time range to see the rest."},
      // A short first page and a full second one: the rows shown, not the limit.
      {14000, 250000,
       "Showing the first 14 000 of 250 000 events. Narrow the search or the time range to see the rest."},
      {19999, -1,
       "Showing the first 19 999 events; there may be more. Narrow the search or the time range to see the rest."},
      {14000, 14000, std::nullopt},
      {10000, 10000, std::nullopt},  // every event shown
      {10000, 500, std::nullopt},    // the total undercounts; nothing hidden that is known of
      {9999, 250000, std::nullopt},  // stopped before the limit: the job had no more to give
      {9999, -1, std::nullopt},
      {0, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quarlo::LimitNoticeText(c.collected, c.total, 10000), c.want) << c.collected << " of " << c.total;
  }
}

// The query's own "maxEvents" is named in the warning.
TEST(ResultNoticesTest, QueryLimitIsNamed) {
  struct Case {
    int64_t collected, total, limit;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {500, 2000, 500,
       "Showing the first 500 of 2 000 events: the query's Max events is 500. Raise it, or narrow the search or the "
       "time range, to see the rest."},
      {1000, -1, 1000,
       "Showing the first 1 000 events; there may be more: the query's Max events is 1 000. Raise it, or narrow the "
       "search or the time range, to see the rest."},
      {500, 500, 500, std::nullopt},
      {499, 2000, 500, std::nullopt},
  };
  for (const Case& c : cases) {
    // The last argument selects the wording that names the query's own limit. The conditions stay
    // the same: 500 of 500 and 499 of 2000 give no warning.
    EXPECT_EQ(quarlo::LimitNoticeText(c.collected, c.total, c.limit, true), c.want) << c.collected << " of " << c.total;
  }
}

TEST(ResultNoticesTest, MetaHoldsTheNoticeAndTheQueryOnlyWhenThereAreAny) {
  grafana::Frame untouched("results", "A");
  // Three of three events under the limit give no notice, and the query text is empty, so the
  // frame must be left without any meta at all.
  quarlo::AddResultsMeta(untouched, "", 3, 3, 10000);
  EXPECT_FALSE(untouched.meta().has_value());

  grafana::Frame limited("results", "A");
  quarlo::AddResultsMeta(limited, "error\n// Grafana plugin", 10000, 12345, 10000);
  ASSERT_TRUE(limited.meta().has_value());
  EXPECT_EQ(limited.meta()->executed_query_string, "error\n// Grafana plugin");
  ASSERT_EQ(limited.meta()->notices.size(), 1u);
  EXPECT_EQ(limited.meta()->notices[0].severity, grafana::NoticeSeverity::kWarning);
  EXPECT_EQ(limited.meta()->notices[0].text,
            "Showing the first 10 000 of 12 345 events. Narrow the search or the time range to see the rest.");
  // The preferred visualisation is not set by AddResultsMeta, even when it creates the meta.
  EXPECT_TRUE(limited.meta()->preferred_visualisation_type.empty());

  grafana::Frame saved("results", "A");
  // With an empty query text the meta exists for the notice alone. The unknown total still warns
  // because the limit was reached.
  quarlo::AddResultsMeta(saved, "", 10000, -1, 10000);
  ASSERT_TRUE(saved.meta().has_value());
  EXPECT_EQ(saved.meta()->notices.size(), 1u);
  EXPECT_TRUE(saved.meta()->executed_query_string.empty());
}

}  // namespace
