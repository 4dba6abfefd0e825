/*
 * Checks that SelectRows rebuilds a frame from a list of row numbers, in that order, with repeats
 * and gaps allowed. A sample frame has one column of each of four types, and its cells are
 * computed from the row number, so the expected value of a picked row can be worked out from its
 * old number.
 */
#include "quarlo/field_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quarlo {
namespace {

// Four rows: row 3, for one, holds the time 3000, "row3", 4.5 and true. Row 2 has a null string.
grafana::Frame Sample() {
  grafana::Frame frame("results", "A");
  for (auto [name, type] : {std::pair{"Time", grafana::FieldType::kTime}, {"s", grafana::FieldType::kString},
                            {"n", grafana::FieldType::kFloat64}, {"b", grafana::FieldType::kBool}}) {
    frame.AddField(name, type);
  }
  auto& t = frame.fields()[0];
  auto& s = frame.fields()[1];
  auto& n = frame.fields()[2];
  auto& b = frame.fields()[3];
  for (int i = 0; i < 4; ++i) {
    t.AppendTime(i * 1000);
    if (i == 2) {
      s.AppendNull();
    } else {
      s.AppendString("row" + std::to_string(i));
    }
    n.AppendFloat64(i * 1.5);
    b.AppendBool(i % 2 == 1);
  }
  // The true range of n over all four rows. SelectRows does not recompute it: after picking {1, 1}
  // the maximum is still 4.5, though the column holds just 1.5.
  n.config() = grafana::FieldConfig{0, 4.5};
  s.labels() = {{"k", "v"}};
  return frame;
}

TEST(FieldRowsTest, PicksRowsInTheGivenOrder) {
  struct Case {
    std::vector<size_t> rows;
    std::vector<std::string> strings;  // "-" for null
  };
  const std::vector<Case> cases = {
      {{3, 2, 1, 0}, {"row3", "-", "row1", "row0"}},
      {{1, 1}, {"row1", "row1"}},
      {{2}, {"-"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because SelectRows changes the frame in place.
    grafana::Frame frame = Sample();
    SelectRows(frame, c.rows);
    ASSERT_EQ(frame.rows(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const auto& s = frame.fields()[1];
      EXPECT_EQ(s.IsNull(i) ? "-" : std::string(s.GetString(i)), c.strings[i]);
      EXPECT_EQ(frame.fields()[0].GetTime(i), static_cast<int64_t>(c.rows[i]) * 1000);
      EXPECT_EQ(frame.fields()[2].GetFloat64(i), static_cast<double>(c.rows[i]) * 1.5);
      EXPECT_EQ(frame.fields()[3].GetBool(i), c.rows[i] % 2 == 1);
    }
    // Row 2 is the only one with a null, so the null count must equal the number of times 2 was
    // picked: 1 for {2} and 0 for {1, 1}.
    EXPECT_EQ(frame.fields()[1].null_count(), static_cast<size_t>(std::count(c.rows.begin(), c.rows.end(), 2u)));
    // Names, types, config and labels stay.
    EXPECT_EQ(frame.fields()[2].config()->max, 4.5);
    EXPECT_EQ(frame.fields()[1].labels(), (grafana::FieldLabels{{"k", "v"}}));
    EXPECT_EQ(frame.fields()[3].name(), "b");
  }
}

}  // namespace
}  // namespace quarlo
