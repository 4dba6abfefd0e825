/*
 * Checks the column buffers that a Field builds (validity bits, packed bools, value bytes, string
 * offsets) and the row count and field order of a Frame. The first tests spell out the expected
 * bytes by hand. The later ones build one field through the operation under test and a second
 * through plain appends, then require both to have equal buffers. AppendPattern supplies the rows
 * for this, and a parameterised suite repeats the checks for the four field types.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grafana/frame.h"
#include "sample_frames.h"

namespace {

using grafana::Field;
using grafana::FieldType;
using grafana::Frame;

// Takes ints so that binary and hex literals can be listed without casts; each is narrowed to one
// byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Copies the doubles as they lie in memory, eight bytes each, so {1.5, 0.0, -2.0} gives 24 bytes
// to compare with a value buffer.
std::vector<uint8_t> DoubleBytes(std::initializer_list<double> v) {
  std::vector<uint8_t> out(v.size() * 8);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

// Appends row `i` of a fixed pattern: every third row null, otherwise a value
// that depends on i.
void AppendPattern(Field& f, size_t i) {
  // Rows 1, 4, 7 and so on are null. Row 0 holds a value in every type, which tests that need a
  // real first row rely on.
  if (i % 3 == 1) return f.AppendNull();
  switch (f.type()) {
    case FieldType::kBool: return f.AppendBool(i % 2 == 0);
    case FieldType::kFloat64: return f.AppendFloat64(static_cast<double>(i) * 0.5);
    // The length runs from 0 to 4, so the pattern has empty strings that are not null: row 0 is
    // "", row 2 is "cc", row 3 is "ddd" and row 5 is "" again.
    case FieldType::kString: return f.AppendString(std::string(i % 5, static_cast<char>('a' + i % 26)));
    // From row 5 on (5000000035) the value no longer fits in 32 bits, so the upper half of the
    // eight bytes is exercised too.
    case FieldType::kTime: return f.AppendTime(static_cast<int64_t>(i) * 1000000007);
  }
}

// Compares every buffer whatever the field type, so data that strays into a buffer the type does
// not use shows up as well. Names are not compared.
void ExpectSameBuffers(const Field& want, const Field& got) {
  EXPECT_EQ(want.size(), got.size());
  EXPECT_EQ(want.null_count(), got.null_count());
  EXPECT_EQ(want.validity(), got.validity());
  EXPECT_EQ(want.bools(), got.bools());
  EXPECT_EQ(want.values(), got.values());
  EXPECT_EQ(want.offsets(), got.offsets());
}

TEST(FieldTest, BoolsAreBitPackedWithValidity) {
  Field f("ok", FieldType::kBool);
  // 10 rows: true, null, false, true, true, true, true, true, null, true
  f.AppendBool(true);
  f.AppendNull();
  f.AppendBool(false);
  for (int i = 0; i < 5; ++i) f.AppendBool(true);
  f.AppendNull();
  f.AppendBool(true);
  EXPECT_EQ(f.size(), 10u);
  EXPECT_EQ(f.null_count(), 2u);
  // Row 0 is the lowest bit of byte 0. Rows 1 and 8 are null, so bit 1 of the first byte and bit 0
  // of the second are clear.
  EXPECT_EQ(f.validity(), Bytes({0b11111101, 0b10}));
  // A null also leaves its value bit at 0: row 1 (null) and row 2 (false) look alike here, and the
  // validity bits alone tell them apart.
  EXPECT_EQ(f.bools(), Bytes({0b11111001, 0b10}));
  EXPECT_TRUE(f.values().empty());
  EXPECT_TRUE(f.offsets().empty());
  EXPECT_TRUE(f.GetBool(0));
  EXPECT_FALSE(f.GetBool(2));
  EXPECT_TRUE(f.IsNull(8));
  EXPECT_FALSE(f.IsNull(9));
}

TEST(FieldTest, FixedWidthValuesAreEightBytesPerRowWithZeroForNull) {
  Field f("v", FieldType::kFloat64);
  f.AppendFloat64(1.5);
  f.AppendNull();
  f.AppendFloat64(-2);
  EXPECT_EQ(f.values(), DoubleBytes({1.5, 0.0, -2.0}));
  EXPECT_EQ(f.validity(), Bytes({0b101}));
  EXPECT_EQ(f.GetFloat64(2), -2.0);

  Field t("t", FieldType::kTime);
  t.AppendTime(frames_test::kTimeB);
  t.AppendTime(frames_test::kTimeA);
  // The size is asserted because single bytes are read next. The first time is negative, so its
  // top byte must be 0xFF: the sign fills all eight bytes.
  ASSERT_EQ(t.values().size(), 16u);
  EXPECT_EQ(t.values()[0], 0x00);  // -1.5e9 = 0xFFFFFFFFA697D100, little-endian
  EXPECT_EQ(t.values()[1], 0xD1);
  EXPECT_EQ(t.values()[7], 0xFF);
  EXPECT_EQ(t.GetTime(0), frames_test::kTimeB);
  EXPECT_EQ(t.GetTime(1), frames_test::kTimeA);
}

TEST(FieldTest, StringsAreOffsetsAndBytes) {
  Field f("s", FieldType::kString);
  // There is one offset more than there are rows, so a field without rows already holds the
  // leading 0.
  EXPECT_EQ(f.offsets(), std::vector<int32_t>{0});
  f.AppendString("ab");
  f.AppendNull();
  f.AppendString("");
  f.AppendString("cde");
  // Row i spans offsets i to i+1. "ab" moves the end from 0 to 2, the null and the empty string
  // both repeat 2, and "cde" moves it to 5. Null and empty differ in the validity bits alone.
  EXPECT_EQ(f.offsets(), (std::vector<int32_t>{0, 2, 2, 2, 5}));
  EXPECT_EQ(std::string(f.values().begin(), f.values().end()), "abcde");
  EXPECT_EQ(f.null_count(), 1u);
  EXPECT_TRUE(f.IsNull(1));
  EXPECT_FALSE(f.IsNull(2));
  EXPECT_EQ(f.GetString(2), "");
  EXPECT_EQ(f.GetString(3), "cde");
}

// A string appended unwritten and then filled is the same row as the string
// appended whole; nothing is to be written for an empty one, nor where a
// null was stored in its place.
TEST(FieldTest, UninitializedStringFilledByTheCallerIsTheString) {
  Field got("s", FieldType::kString), want("s", FieldType::kString);
  for (const std::string& text : std::vector<std::string>{"ab", "", std::string(200, 'x'), "c"}) {
    // The row is counted at once, before its bytes are written, so the caller has to fill them
    // before the field is read.
    char* to = got.AppendUninitializedString(text.size());
    ASSERT_EQ(to == nullptr, text.empty()) << text;
    if (to != nullptr) std::memcpy(to, text.data(), text.size());
    want.AppendString(text);
  }
  ExpectSameBuffers(want, got);
  EXPECT_EQ(got.GetString(2), std::string(200, 'x'));

  Field number("n", FieldType::kFloat64);
  // A string row in a number field becomes a null: there is no place to write to, yet the row
  // still counts.
  EXPECT_EQ(number.AppendUninitializedString(3), nullptr);
  EXPECT_EQ(number.size(), 1u);
  EXPECT_TRUE(number.IsNull(0));
}

TEST(FieldTest, ValueOfAnotherTypeIsStoredAsNull) {
  struct Case {
    FieldType type;
    // The lambdas below capture nothing, so they convert to plain function pointers.
    void (*append)(Field&);
  };
  const Case cases[] = {
      {FieldType::kBool, [](Field& f) { f.AppendFloat64(1); }},
      {FieldType::kFloat64, [](Field& f) { f.AppendString("1"); }},
      {FieldType::kString, [](Field& f) { f.AppendBool(true); }},
      {FieldType::kTime, [](Field& f) { f.AppendFloat64(1); }},
      {FieldType::kFloat64, [](Field& f) { f.AppendTime(1); }},
  };
  for (const Case& c : cases) {
    Field got("x", c.type);
    // A real row comes first, so the null must also leave the data before it unchanged.
    AppendPattern(got, 0);
    c.append(got);
    Field want("x", c.type);
    AppendPattern(want, 0);
    want.AppendNull();
    SCOPED_TRACE(static_cast<int>(c.type));
    ExpectSameBuffers(want, got);
  }
}

class FieldByTypeTest : public testing::TestWithParam<FieldType> {};

TEST_P(FieldByTypeTest, AppendNullsMatchesSingleNulls) {
  // The sizes start and end both on and off the byte boundaries of the bitmaps. Prefix 13 with 19
  // nulls, for one, starts at bit 5 of the second byte and ends exactly at row 32.
  for (size_t prefix : {0u, 3u, 8u, 13u}) {
    for (size_t n : {0u, 1u, 7u, 8u, 19u}) {
      Field bulk("f", GetParam()), single("f", GetParam());
      for (size_t i = 0; i < prefix; ++i) {
        AppendPattern(bulk, i);
        AppendPattern(single, i);
      }
      bulk.AppendNulls(n);
      for (size_t i = 0; i < n; ++i) single.AppendNull();
      SCOPED_TRACE("prefix " + std::to_string(prefix) + " n " + std::to_string(n));
      ExpectSameBuffers(single, bulk);
    }
  }
}

TEST_P(FieldByTypeTest, PopBackRestoresThePreviousState) {
  // Popping row k of a field of k+1 rows gives exactly the field of k rows,
  // whatever the last row was; crossing byte boundaries of the bitmaps too.
  for (size_t rows = 1; rows <= 18; ++rows) {
    Field popped("f", GetParam()), want("f", GetParam());
    for (size_t i = 0; i < rows; ++i) AppendPattern(popped, i);
    for (size_t i = 0; i + 1 < rows; ++i) AppendPattern(want, i);
    popped.PopBack();
    SCOPED_TRACE("rows " + std::to_string(rows));
    ExpectSameBuffers(want, popped);
    // Appending after the pop writes onto cleared bits.
    AppendPattern(popped, rows + 1);
    // With rows = 3 the popped row 2 holds a value and the new pattern row 4 is null, so a bit
    // left set by the pop would show up in the comparison.
    AppendPattern(want, rows + 1);
    ExpectSameBuffers(want, popped);
  }
}

TEST_P(FieldByTypeTest, PopBackThenAppendReplacesTheLastValue) {
  Field f("f", GetParam());
  AppendPattern(f, 0);
  AppendPattern(f, 2);
  f.PopBack();
  // Pattern row 4 is null, so here a null takes the place of the popped value, and no bytes or
  // bits of that value may remain.
  AppendPattern(f, 4);
  Field want("f", GetParam());
  AppendPattern(want, 0);
  AppendPattern(want, 4);
  ExpectSameBuffers(want, f);
}

TEST_P(FieldByTypeTest, PopBackOnEmptyFieldDoesNothing) {
  Field f("f", GetParam());
  f.PopBack();
  // A fresh field is the reference: the size must stay 0 instead of wrapping round, and a string
  // field must keep its leading offset.
  ExpectSameBuffers(Field("f", GetParam()), f);
}

TEST_P(FieldByTypeTest, ReserveKeepsContent) {
  Field f("f", GetParam()), want("f", GetParam());
  for (size_t i = 0; i < 5; ++i) {
    AppendPattern(f, i);
    AppendPattern(want, i);
  }
  f.Reserve(1000, 4096);
  ExpectSameBuffers(want, f);
  // Appending goes on after the reserve, since rows must still land directly behind the five
  // existing ones.
  for (size_t i = 5; i < 50; ++i) {
    AppendPattern(f, i);
    AppendPattern(want, i);
  }
  ExpectSameBuffers(want, f);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FieldByTypeTest,
                         testing::Values(FieldType::kBool, FieldType::kFloat64, FieldType::kString, FieldType::kTime),
                         [](const testing::TestParamInfo<FieldType>& info) {
                           // The result becomes part of the test name, where gtest accepts only
                           // letters, digits and underscores, and it must be unique within the
                           // suite.
                           switch (info.param) {
                             case FieldType::kBool: return std::string("Bool");
                             case FieldType::kFloat64: return std::string("Float64");
                             case FieldType::kString: return std::string("String");
                             case FieldType::kTime: return std::string("Time");
                           }
                           return std::string("Unknown");
                         });

TEST(FrameTest, RowsAndFieldOrder) {
  Frame frame("results", "B");
  EXPECT_EQ(frame.rows(), 0u);
  frame.AddField("b", FieldType::kBool).AppendBool(true);
  frame.AddField("a", FieldType::kString).AppendNull();
  frame.AddField("b", FieldType::kFloat64);
  // The third field has no rows yet and the count is still 1, so an empty field added last does
  // not pull it down. The name "b" is used twice, and both fields are kept in the order added.
  EXPECT_EQ(frame.rows(), 1u);
  ASSERT_EQ(frame.fields().size(), 3u);
  EXPECT_EQ(frame.fields()[0].name(), "b");
  EXPECT_EQ(frame.fields()[1].name(), "a");
  EXPECT_EQ(frame.fields()[2].type(), FieldType::kFloat64);
  EXPECT_EQ(frame.ref_id(), "B");
  frame.set_ref_id("C");
  frame.set_name("other");
  EXPECT_EQ(frame.ref_id(), "C");
  EXPECT_EQ(frame.name(), "other");
}

}  // namespace
