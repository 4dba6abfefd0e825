// The shared JSON value: what the reader accepts and rejects, repeated
// names, lookups, and the compact writer.
#include "quarlo/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarlo {
namespace {

TEST(ParseJsonTest, ReadsEveryKindOfValue) {
  auto v = ParseJson(R"( {"n":null,"t":true,"f":false,"x":-2.5e3,"s":"a\u00e9\n","a":[1,[2]],"o":{"k":{}}} )");
  // The lookups below dereference v, so a failed parse has to stop the test here.
  ASSERT_TRUE(v.has_value()) << v.error().message();
  ASSERT_TRUE(v->is_object());
  EXPECT_TRUE(v->Find("n")->is_null());
  EXPECT_TRUE(v->Find("t")->as_bool());
  EXPECT_FALSE(v->Find("f")->as_bool());
  EXPECT_EQ(v->Find("x")->as_number(), -2500);
  EXPECT_EQ(v->Find("s")->as_string(), "a\xc3\xa9\n");
  ASSERT_EQ(v->Find("a")->as_array().size(), 2u);
  EXPECT_EQ(v->Find("a")->as_array()[1].as_array()[0].as_number(), 2);
  EXPECT_TRUE(v->Find("o")->Find("k")->is_object());
  EXPECT_EQ(v->Find("missing"), nullptr);
}

// The comparison is exact, because each number must become the nearest double. 9007199254740993
// lies halfway between two doubles, and the tie goes to the even one, 9007199254740992. Integers
// past 64 bits take the same path and are not refused.
TEST(ParseJsonTest, NumbersAreDoubles) {
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"123456789012345678901234567890", 1.2345678901234568e29},  // past 64 bits
      {"-123456789012345678901234567890", -1.2345678901234568e29},
      {"18446744073709551616", 18446744073709551616.0},  // 2^64
      {"9007199254740993", 9007199254740992.0},           // 2^53 + 1 rounds
      {"1e-400", 0.0},                                    // underflow is zero, as in Go
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->as_number(), c.want) << c.text;
  }
  auto neg_zero = ParseJson("-0");
  ASSERT_TRUE(neg_zero.has_value());
  // Since -0.0 == 0.0 holds, only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(neg_zero->as_number()));
}

// Overflow is an error, at the top level (1e400) and inside an object (1e999), while underflow to
// zero is accepted above. Bytes that are not UTF-8 are refused in names as well as in strings, so
// such text must be repaired before it is parsed.
TEST(ParseJsonTest, RejectsWhatIsNotOneJsonValue) {
  const char* cases[] = {
      "",      "   ",          "{",           "{\"a\":1,}",       "{\"a\" 1}",   "[1,2",     "01",
      "1e400", "-1e400",       "{\"a\":1e999}", "nul",            "nullx",       "null x",   "{} {}",
      "{}x",   "\"a\tb\"",     "\"\xff\"",    "{\"\xc3\x28\":1}", "tru",         "'a'",      "[1,]",
      "{\"a\":1}}",
      // One letter too many, at the end or before white space.
      "nullx ",  "nullx\n",  "falseP",  "truex",
  };
  for (const char* text : cases) {
    auto v = ParseJson(text);
    EXPECT_FALSE(v.has_value()) << "accepted: " << text;
    // A wrongly accepted text has no error to read, so the message is checked only when there is
    // one.
    if (!v) {
      EXPECT_FALSE(v.error().message().empty());
    }
  }
}

TEST(ParseJsonTest, NullWithWhiteSpaceAround) {
  for (const char* text : {"null", " null ", "null\n", "\tnull\r\n"}) {
    auto v = ParseJson(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message();
    EXPECT_TRUE(v->is_null()) << text;
  }
}

TEST(ParseJsonTest, NestingIsBounded) {
  // The limit is inclusive: kMaxJsonDepth nested arrays parse, and one more is refused.
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(ok).has_value());
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(ParseJson(too_deep).has_value());
  // Objects count towards the depth too. Nesting of 100000 must end in an error value and not
  // exhaust the stack.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1";
  objects += std::string(100000, '}');
  EXPECT_FALSE(ParseJson(objects).has_value());
}

// The earlier member is dropped and the later one stays where it was written, so
// {"a":1,"b":2,"a":3} leaves b first and then a with 3.
TEST(JsonValueTest, RepeatedNameKeepsItsLastValueAndPosition) {
  auto v = ParseJson(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->as_object().size(), 2u);
  EXPECT_EQ(v->as_object()[0].name, "b");
  EXPECT_EQ(v->as_object()[1].name, "a");
  EXPECT_EQ(v->Find("a")->as_number(), 3);
}

TEST(JsonValueTest, RepeatedNamesInALargeObject) {
  std::string text = "{";
  // The names k0 to k99 come round ten times. The last round writes 900 to 999, so k7 ends as 907,
  // and k0, the first name of that round, leads the object.
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
  // The last character is a comma, which turns into the closing brace.
  text.back() = '}';
  auto v = ParseJson(text);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->as_object().size(), 100u);
  EXPECT_EQ(v->Find("k7")->as_number(), 907);
  EXPECT_EQ(v->as_object().front().name, "k0");
}

// FindFold goes by position and gives an exact match no preference: "Items" with 3 beats the exact
// "items" with 1, which Find still returns.
TEST(JsonValueTest, FindFoldTakesTheLastCaseInsensitiveMatch) {
  auto v = ParseJson(R"({"items":1,"ITEMS":2,"Items":3,"other":4})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->FindFold("items")->as_number(), 3);
  EXPECT_EQ(v->Find("items")->as_number(), 1);
  // Go's folding also maps the long s (U+017F) to s.
  auto long_s = ParseJson("{\"item\xc5\xbf\":5}");
  ASSERT_TRUE(long_s.has_value());
  ASSERT_NE(long_s->FindFold("items"), nullptr);
  EXPECT_EQ(long_s->FindFold("items")->as_number(), 5);
  // Folding compares whole names, so "item" does not match "items".
  EXPECT_EQ(v->FindFold("item"), nullptr);
  // Looking up a name in a value that is not an object yields null and not a failure.
  EXPECT_EQ(JsonValue::Number(1).FindFold("items"), nullptr);
}

TEST(JsonValueTest, RemoveDropsOneMember) {
  auto v = ParseJson(R"({"a":1,"b":2})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->Remove("a"));
  // The second call finds nothing left to remove and reports that with false.
  EXPECT_FALSE(v->Remove("a"));
  EXPECT_EQ(v->ToJson(), R"({"b":2})");
}

// Members are sorted at every level by byte value, which puts "A" and "B" before "a". The
// characters <, > and & and U+2028 are written as escapes. Numbers change to exponent form at 1e21
// and below 0.000001, so 1e-7 keeps its exponent while 0.000001 is written out.
TEST(JsonValueTest, WritesCompactJsonWithSortedMembers) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"( { "b" : [ 1 , 2.5 , null ] , "a" : { "z" : true , "y" : false } } )",
       R"({"a":{"y":false,"z":true},"b":[1,2.5,null]})"},
      {R"({"s":"<a & b>\u2028"})", R"({"s":"\u003ca \u0026 b\u003e\u2028"})"},
      {"1e21", "1e+21"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {R"({"B":1,"a":2,"A":3})", R"({"A":3,"B":1,"a":2})"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->ToJson(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace quarlo
