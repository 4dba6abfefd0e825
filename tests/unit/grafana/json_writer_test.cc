// The JSON writer's exact forms: Go's string escaping, ECMAScript number
// text, and Go's %v text of a float64.
#include "grafana/go_float.h"
#include "grafana/json_writer.h"
#include "grafana/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace grafana::json {
namespace {

std::string Str(std::string_view s) {
  std::string out;
  AppendString(&out, s);
  return out;
}

TEST(AppendStringTest, EscapesAsGoDoes) {
  using namespace std::string_literals;
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x0b"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
      {"\x7f", "\"\x7f\""},  // DEL is not escaped
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028sep\u2029par", R"("line\u2028sep\u2029par")"},
      {"é 日本 😀 \uFFFD", "\"é 日本 😀 \uFFFD\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},          // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xe2\x82", R"("\ufffd\ufffd")"},          // cut short
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xe2\x80\xa7\xe2\x80\xaa", "\"\u2027\u202a\""},       // neighbours of U+2028/9 stay
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

TEST(Utf8SequenceLengthTest, AcceptsOnlyWellFormedSequences) {
  struct {
    std::string_view in;
    size_t want;
  } cases[] = {
      {"", 0}, {"a", 1}, {"\xc3\xa9", 2}, {"\xc2", 0}, {"\xc1\xbf", 0}, {"\xe0\x9f\xbf", 0},
      {"\xe0\xa0\x80", 3}, {"\xed\x9f\xbf", 3}, {"\xed\xa0\x80", 0}, {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4}, {"\xf5\x80\x80\x80", 0}, {"\x80", 0}, {"\xe2\x28\xa1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.in), c.want) << testing::PrintToString(c.in);
}

// Expectations are what JavaScript's String(number) gives.
TEST(AppendNumberTest, WritesEcmaScriptNumberText) {
  struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456789, "123456789"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {1.234e-7, "1.234e-7"},
      {-2.5e-8, "-2.5e-8"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740994.0, "9007199254740994"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendNumber(&out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(AppendNumberTest, NonFiniteIsNull) {
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::string out;
    AppendNumber(&out, v);
    EXPECT_EQ(out, "null");
  }
}

// Expectations are what Go's fmt.Sprint(float64) gives.
TEST(AppendGoFloatTest, WritesGoPercentV) {
  struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {2.9, "2.9"},
      {100000, "100000"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {-2.5e-8, "-2.5e-08"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendGoFloat(&out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, SeparatesMembersAndElements) {
  std::string out;
  Writer w(&out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-3);
  w.Number(1.5);
  w.Bool(true);
  w.Null();
  w.String("<");
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("b");
  w.Raw(R"({"x":1})");
  w.Key("c");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-3,1.5,true,null,"\u003c",{}],"b":{"x":1},"c":[]})");
}

}  // namespace
}  // namespace grafana::json
