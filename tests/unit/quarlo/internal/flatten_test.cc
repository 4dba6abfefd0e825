/*
 * Tests the flattener that turns a nested JSON value into compact text with sorted member names
 * and normalised numbers and escapes. A helper wraps each input as a member of a one-line object,
 * reads it with simdjson On-Demand and appends it to a text buffer; the tests compare that text or
 * the error code. Where the input is valid, most results are also held against ParseJson and
 * ToJson, a second writer of the same form. A separate table covers the check for number tokens
 * already in output form.
 */
#include "quarlo/internal/flatten.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <ostream>
#include <string>

#include "quarlo/json_value.h"

namespace quarlo::internal {
namespace {

// Flattens the value of member "v" of the line {"v":<json>}, read with
// On-Demand as the frame builder reads it.
simdjson::error_code Flatten(const std::string& json, std::string* out) {
  // The document reads from both the parser and the padded line while it is walked, so the two
  // must outlive it; On-Demand also needs the padding after the text.
  simdjson::ondemand::parser parser;
  const simdjson::padded_string line("{\"v\":" + json + "}");
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(line).get(doc)) return e;
  simdjson::ondemand::object object;
  if (auto e = doc.get_object().get(object)) return e;
  NestedJsonFlattener flattener;
  TextBuffer text;
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (auto e = std::move(member).get(field)) return e;
    // The line's own object is depth 1, so the member's value starts at 2; the nesting limit is
    // counted from there.
    if (auto e = flattener.Append(field.value(), 2, &text)) return e;
  }
  // Copies the text out, since the buffer behind the view ends with this function.
  out->assign(text.view());
  // On-Demand reads lazily and does not notice leftovers by itself. A location out of bounds means
  // that all input was consumed; anything else means that tokens remain after the line's object.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
}

// Despite its name it carries on after a failure: the expectation is recorded and the text
// returned, which is empty if Flatten stopped before storing any.
std::string FlattenOrDie(const std::string& json) {
  std::string out;
  const simdjson::error_code e = Flatten(json, &out);
  EXPECT_EQ(e, simdjson::SUCCESS) << json << ": " << simdjson::error_message(e);
  return out;
}

struct FlattenCase {
  std::string input;
  std::string want;
};
// Found by GoogleTest through the argument's type, so a failing case is shown by its input.
void PrintTo(const FlattenCase& c, std::ostream* os) { *os << c.input; }

class FlattenTest : public testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenTest, WritesCompactSortedJson) {
  const FlattenCase& c = GetParam();
  EXPECT_EQ(FlattenOrDie(c.input), c.want);
  // The JSON value reader's writer is an independent implementation of the
  // same form; both must agree.
  auto parsed = ParseJson(c.input);
  // Must be an ASSERT, as the next line dereferences the result.
  ASSERT_TRUE(parsed.has_value()) << c.input;
  EXPECT_EQ(parsed->ToJson(), c.want) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlattenTest,
    testing::Values(
        FlattenCase{R"({"z":1,"b":[true,null]})", R"({"b":[true,null],"z":1})"},
        FlattenCase{" { \"b\" : 1 ,\t\"a\" : [ 1 , 2 ] } ", R"({"a":[1,2],"b":1})"},
        FlattenCase{R"({"ip":"10.0.0.1","geo":{"lon":18.42137,"lat":-71.2305,"city":"Berlin"},"tags":["x","y"]})",
                    R"({"geo":{"city":"Berlin","lat":-71.2305,"lon":18.42137},"ip":"10.0.0.1","tags":["x","y"]})"},
        // A repeated name keeps its last value and the place of its order.
        FlattenCase{R"({"a":1,"a":2})", R"({"a":2})"},
        FlattenCase{R"({"b":1,"a":{"x":1},"a":3})", R"({"a":3,"b":1})"},
        FlattenCase{R"({"a":[1],"c":0,"a":{"y":1,"x":2,"y":3}})", R"({"a":{"x":2,"y":3},"c":0})"},
        FlattenCase{R"({"a\u0062":1,"ab":2})", R"({"ab":2})"},
        // Byte order: upper case before lower case, multi-byte UTF-8 last.
        FlattenCase{R"({"é":1,"z":2,"Z":3,"a":4,"":5})", R"({"":5,"Z":3,"a":4,"z":2,"é":1})"},
        // Go's escapes, in names and strings, whether or not the input escaped them.
        FlattenCase{R"({"<k>":"a&b","q":"\"\\\/\n\t\u0001\b\f\r","u":"\u2028x\u2029","e":"é€😀","h":"\u003c\u00e9"})",
                    R"({"\u003ck\u003e":"a\u0026b","e":"é€😀","h":"\u003cé","q":"\"\\/\n\t\u0001\b\f\r","u":"\u2028x\u2029"})"},
        FlattenCase{"[\"\xe2\x80\xa8\",\"\xe2\x82\xac\"]", "[\"\\u2028\",\"\xe2\x82\xac\"]"},
        // Numbers in ECMAScript form.
        FlattenCase{"[1,1.0,1.50,-0,-0.0,0.000001,0.0000001,1e21,1e20,123456789012345678,1.5e3,0.1,100,-71.2305,1E2,"
                    "12345678901234567890123,5e-324,1.7976931348623157e308,0.1234567890123456,-0.5,123456789012345]",
                    "[1,1,1.5,0,0,0.000001,1e-7,1e+21,100000000000000000000,123456789012345680,1500,0.1,100,-71.2305,100,"
                    "1.2345678901234568e+22,5e-324,1.7976931348623157e+308,0.1234567890123456,-0.5,123456789012345]"},
        FlattenCase{"[true,false,null,[],{},[[]],{\"a\":{}}]", "[true,false,null,[],{},[[]],{\"a\":{}}]"},
        FlattenCase{"{}", "{}"}, FlattenCase{"[]", "[]"},
        FlattenCase{R"([{"b":1,"a":2},{"d":[{"f":1,"e":2}],"c":3}])", R"([{"a":2,"b":1},{"c":3,"d":[{"e":2,"f":1}]}])"}));

TEST(FlattenTest, KeepsLargeValuesWhole) {
  const std::string text(1 << 20, 'x');
  EXPECT_EQ(FlattenOrDie("[\"" + text + "\",1]"), "[\"" + text + "\",1]");
  std::string many = "{";
  std::string want = "{";
  // Names arrive from k9999 down to k0, so nearly all must move. The order is by bytes, not by
  // number: k10 comes before k2.
  for (int i = 9999; i >= 0; --i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  auto parsed = ParseJson(many);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(FlattenOrDie(many), parsed->ToJson());
}

TEST(FlattenTest, AcceptsNestingUpToTheReadersLimit) {
  // The member sits at depth 2 of its line: kMaxJsonDepth - 1 levels fit.
  const int fits = kMaxJsonDepth - 1;
  const std::string deep = std::string(fits, '[') + std::string(fits, ']');
  EXPECT_EQ(FlattenOrDie(deep), deep);
  std::string out;
  // One level more than fits must give the depth error, not just any failure.
  const std::string deeper = std::string(fits + 1, '[') + std::string(fits + 1, ']');
  EXPECT_EQ(Flatten(deeper, &out), simdjson::DEPTH_ERROR);
  std::string objects;
  // Objects count towards the limit just as arrays do: the same fits + 1 levels, with a plain 1
  // innermost.
  for (int i = 0; i < fits + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(fits + 1, '}');
  EXPECT_EQ(Flatten(objects, &out), simdjson::DEPTH_ERROR);
}

TEST(FlattenTest, RejectsMalformedValues) {
  // Covers broken literals, separators, escapes and number forms, and also values with sound
  // grammar that cannot be represented: a lone surrogate, and 1e400, which is beyond a double.
  for (const std::string bad : {"{\"a\":tru}", "[1 2]", "[nul]", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "[\"\\x\"]",
                                "[01]", "[1.]", "[-]", "[\"\\ud800\"]", "[1e400]",
                                // A string value followed by a colon is no member name.
                                "{\"a\":\"b\":1}}", "[\"x\":1]]", "[\"<&>\":1]]", "{\"a\":\"<\":1}}"}) {
    std::string out;
    // Which error comes back is left open, because a fault may be met while walking the value or
    // only at the end of the line.
    EXPECT_NE(Flatten(bad, &out), simdjson::SUCCESS) << bad;
  }
}

struct NumberCase {
  std::string token;
  bool shortest;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.token; }

// False only means that the token is not taken as it stands, not that the output would differ:
// 0.1234567890123456 is refused here, yet the table above writes it unchanged.
class ShortestNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ShortestNumberTest, RecognisesTheOutputForm) {
  EXPECT_EQ(NestedJsonFlattener::IsShortestNumber(GetParam().token), GetParam().shortest) << GetParam().token;
}

// The bound is 15 significant digits, which a double always preserves: 12345678.9012345 has 15 and
// passes, 1234567890123456 has 16 and does not. 0.0000001 fails because its output form is 1e-7.
INSTANTIATE_TEST_SUITE_P(Table, ShortestNumberTest,
                         testing::Values(NumberCase{"0", true}, NumberCase{"-0", false}, NumberCase{"10", true},
                                         NumberCase{"1.5", true}, NumberCase{"-71.2305", true},
                                         NumberCase{"1.50", false}, NumberCase{"1.0", false}, NumberCase{"01", false},
                                         NumberCase{"1e5", false}, NumberCase{"0.000001", true},
                                         NumberCase{"0.0000001", false}, NumberCase{"123456789012345", true},
                                         NumberCase{"1234567890123456", false}, NumberCase{"0.1234567890123456", false},
                                         NumberCase{"12345678.9012345", true}, NumberCase{"1.", false},
                                         NumberCase{".5", false}, NumberCase{"-", false}, NumberCase{"", false},
                                         NumberCase{"-0.5", true}, NumberCase{"+1", false}, NumberCase{"1 ", false}));

}  // namespace
}  // namespace quarlo::internal
