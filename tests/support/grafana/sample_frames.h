// Frames shared by the frame tests, and a field-by-field comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "grafana/frame.h"

namespace frames_test {

// 2024-01-02T03:04:05.123456789Z and 1969-12-31T23:59:58.5Z in Unix ns.
inline constexpr int64_t kTimeA = 1704164645123456789;
inline constexpr int64_t kTimeB = -1500000000;

// Three rows, every type with one null, and a second string field with the
// same name and no nulls. Its body layout is worked out by hand in the tests.
inline grafana::Frame SampleFrame() {
  grafana::Frame frame("results", "A");
  auto& time = frame.AddField("time", grafana::FieldType::kTime);
  time.AppendTime(kTimeA);
  time.AppendNull();
  time.AppendTime(kTimeB);
  auto& value = frame.AddField("value", grafana::FieldType::kFloat64);
  value.AppendFloat64(1.5);
  value.AppendNull();
  value.AppendFloat64(-0.25);
  value.config() = grafana::FieldConfig{-0.25, 1.5};
  auto& ok = frame.AddField("ok", grafana::FieldType::kBool);
  ok.AppendBool(true);
  ok.AppendBool(false);
  ok.AppendNull();
  auto& msg = frame.AddField("msg", grafana::FieldType::kString);
  msg.AppendString("ab");
  msg.AppendNull();
  msg.AppendString("cdef");
  auto& msg2 = frame.AddField("msg", grafana::FieldType::kString);
  msg2.AppendString("\xC3\xA9");  // é
  msg2.AppendString("<&>");
  msg2.AppendString("line\n");
  return frame;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares names, types, lengths, nulls and values (doubles bit for bit);
// display configurations are compared only when `with_config` is set.
inline void ExpectSameFrame(const grafana::Frame& want, const grafana::Frame& got, bool with_config = true) {
  EXPECT_EQ(want.name(), got.name());
  EXPECT_EQ(want.ref_id(), got.ref_id());
  ASSERT_EQ(want.fields().size(), got.fields().size());
  for (size_t i = 0; i < want.fields().size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    const grafana::Field& w = want.fields()[i];
    const grafana::Field& g = got.fields()[i];
    EXPECT_EQ(w.name(), g.name());
    ASSERT_EQ(w.type(), g.type());
    ASSERT_EQ(w.size(), g.size());
    EXPECT_EQ(w.null_count(), g.null_count());
    for (size_t r = 0; r < w.size(); ++r) {
      ASSERT_EQ(w.IsNull(r), g.IsNull(r)) << "row " << r;
      if (w.IsNull(r)) continue;
      switch (w.type()) {
        case grafana::FieldType::kBool: EXPECT_EQ(w.GetBool(r), g.GetBool(r)) << "row " << r; break;
        case grafana::FieldType::kFloat64:
          EXPECT_TRUE(SameBits(w.GetFloat64(r), g.GetFloat64(r))) << "row " << r;
          break;
        case grafana::FieldType::kString: EXPECT_EQ(w.GetString(r), g.GetString(r)) << "row " << r; break;
        case grafana::FieldType::kTime: EXPECT_EQ(w.GetTime(r), g.GetTime(r)) << "row " << r; break;
      }
    }
    if (with_config) {
      ASSERT_EQ(w.config().has_value(), g.config().has_value());
      if (w.config()) {
        EXPECT_EQ(w.config()->min, g.config()->min);
        EXPECT_EQ(w.config()->max, g.config()->max);
        EXPECT_EQ(w.config()->display_name_from_ds, g.config()->display_name_from_ds);
        EXPECT_EQ(w.config()->links, g.config()->links);
      }
    }
  }
}

}  // namespace frames_test
