// Texts bound for protobuf string fields are always valid UTF-8.
#include "grafana/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "grafana/backend.h"
#include "grafana/grpc_convert.h"
#include "grafana/query_data_wire.h"
#include "pluginv2.pb.h"

namespace grafana {
namespace {

// The replacement is U+FFFD, the bytes EF BF BD. It is counted per byte and not per broken
// sequence: F0 9F 98, a four-byte character cut short, gives three of them.
TEST(Utf8Test, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"Gr\xfc\xdf" "e", "Gr\xef\xbf\xbd\xef\xbf\xbd" "e"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"a\xed\xa0\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    MakeValidUtf8(&s);
    EXPECT_EQ(s, c.want);
    // A text is valid exactly when the repair leaves it unchanged, so the expected output also
    // tells what IsValidUtf8 must say of the input.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want);
    EXPECT_TRUE(IsValidUtf8(s));
  }
}

TEST(Utf8Test, RepliesCarryValidTextsWhateverThePluginSays) {
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow
  // it, and 'e' is one.
  const std::string latin1 = "request failed (502): Gr\xfc\xdf" "e";
  const std::string repaired = "request failed (502): Gr\xef\xbf\xbd\xef\xbf\xbd" "e";

  QueryDataResponse answer;
  DataResponse& a = answer.responses["A"];
  a.error = latin1;
  a.status = 400;
  answer.responses["B"].status = 200;
  pluginv2::QueryDataResponse parsed;
  // protobuf refuses a string field that is not UTF-8 when it parses.
  ASSERT_TRUE(parsed.ParseFromString(QueryDataWire(std::move(answer)).ToString()));
  EXPECT_EQ(parsed.responses().at("A").error(), repaired);
  EXPECT_EQ(parsed.responses().at("B").status(), 200);

  // Health results take another way out, through ToProto and the generated message, so the repair
  // has to happen there as well. The round trip through bytes is what would expose a text left as
  // it was.
  pluginv2::CheckHealthResponse health;
  ToProto(CheckHealthResult{HealthStatus::kError, latin1, ""}, &health);
  std::string bytes;
  ASSERT_TRUE(health.SerializeToString(&bytes));
  pluginv2::CheckHealthResponse health_back;
  ASSERT_TRUE(health_back.ParseFromString(bytes));
  EXPECT_EQ(health_back.message(), repaired);
}

// The values sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
// and 0x10000. For 0xE9 the top bits give 0xC0 | 3 = C3 and the low six give 0x80 | 0x29 = A9.
// Surrogates and values above 0x10FFFF become U+FFFD, so the output is valid for them too.
TEST(Utf8Test, EncodesCodePointsAsGoDoes) {
  struct Case {
    char32_t code_point;
    std::string want;
  } cases[] = {
      {U'A', "A"},
      {0x0, std::string("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x212A, "\xe2\x84\xaa"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  // surrogates have no UTF-8 form
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendUtf8(&out, c.code_point);
    EXPECT_EQ(out, "<" + c.want) << static_cast<uint32_t>(c.code_point);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

// The result is at most max and at most the size of the text. If the byte at max continues a
// character, the cut moves back to where that character starts: max 2 in "a\xc3\xa9" gives 1. In
// the run of stray 0x80 bytes it goes from 6 to 3 and stops there, though that byte is a
// continuation byte as well.
TEST(Utf8Test, CutPointSplitsNoCharacter) {
  struct Case {
    std::string s;
    size_t max, want;
  } cases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xc3\xa9", 2, 1},        // inside é
      {"a\xc3\xa9", 3, 3},
      {"\xf0\x9f\x98\x80z", 3, 0},  // inside a four-byte sequence
      {"\xf0\x9f\x98\x80z", 4, 4},
      {"ab\x80\x80\x80\x80\x80", 6, 3},  // invalid text: at most three steps back
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutPoint(c.s, c.max), c.want) << c.s << " " << c.max;
  }
}

}  // namespace
}  // namespace grafana
