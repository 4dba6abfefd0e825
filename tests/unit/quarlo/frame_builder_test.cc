/*
 * Feeds result pages, a header line followed by one JSON event per line, to the frame builder and
 * checks the columns, log lines, results counter and errors that come out. Most tests describe a
 * page as event strings, build it with BuildStreaming and often also with BuildPlain, and compare
 * the Describe() text of the columns with a written list. Tests that need finer control drive a
 * FrameBuilder by hand: parse a page into it, then call Commit, which is the step that makes log
 * lines and counts visible. The random test at the end checks both forms against Reference(), a
 * separate model of the rules kept here. The results counter is shared by tests in one process, so
 * they use their own type names and compare differences.
 */
#include "quarlo/frame_builder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "frame_test_util.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"
#include "quarlo_testing/plain_page.h"

namespace frames_builder_test {
namespace {

// One table row. The event lines leave out the page header, which Page() puts in front, so an
// inner empty list still stands for a page, one with no events.
struct FrameCase {
  const char* name;
  std::vector<std::vector<std::string>> pages;  // event lines per page
  std::vector<std::string> want;                // Describe() of every column, in order
};
// GoogleTest finds this overload by argument lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Pages(const FrameCase& c) {
  std::vector<std::string> pages;
  for (const auto& events : c.pages) pages.push_back(Page(events));
  return pages;
}

class FrameTableTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTableTest, StreamingBuildsTheExpectedColumns) {
  const FrameCase& c = GetParam();
  LogCapture quiet;
  Built b = BuildStreaming(Pages(c));
  // Fatal on purpose: the frame of a failed build says nothing about the columns, and the error
  // text is the useful output.
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(Describe(b.frame), c.want);
  // Columns must end up level. A value in the last event extends just its own column, so the
  // others rely on padding to reach the event count.
  for (const grafana::Field& f : b.frame.fields()) EXPECT_EQ(static_cast<int64_t>(f.size()), b.events) << f.name();
}

// Uses the same written list as the streaming test, so the two forms are held to fixed results and
// cannot merely agree with each other on a wrong one.
TEST_P(FrameTableTest, PlainFormBuildsTheSameColumns) {
  const FrameCase& c = GetParam();
  LogCapture quiet;
  Built b = BuildPlain(Pages(c));
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(Describe(b.frame), c.want);
}


// Expected text reads "name type [cells] min..max", with times as "t" plus nanoseconds. The first
// non-null value fixes a column's type; a later value of another type gives a null cell, yet a
// number still widens the range, so "x" then 3 gives ["x", null] 3..3. Times round to the
// microsecond: 0.0000025 s is 2.5 microseconds, which becomes 3 and so t3000. The lambda at the
// end turns `name` into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTableTest,
    testing::Values(
        FrameCase{"TimeAndHost", {{R"({"_time":60.5,"host":"a"})"}}, {"Time time [t60500000000]", R"(host string ["a"])"}},
        FrameCase{"TimeFromText",
                  {{R"({"_time":"1.1234567"})", R"({"_time":"0.0000025"})", R"({"_time":-1.5})"}},
                  {"Time time [t1123457000, t3000, t-1500000000]"}},
        FrameCase{"TimeThatIsNoTime",
                  {{R"({"_time":"abc"})", R"({"_time":true})", R"({"_time":{"b":1,"a":[2]}})", R"({"_time":" 1"})",
                    R"({"_time":"0x10"})", R"({"_time":"inf"})", R"({"_time":"1e400"})"}},
                  {R"(_time string ["abc", null, "{"a":[2],"b":1}", " 1", "0x10", "inf", "1e400"])"}},
        FrameCase{"TimeBooleanFirst", {{R"({"_time":true})", R"({"_time":"x"})"}}, {"_time bool [true, null]"}},
        // Beyond the nanosecond range: stays a number under its own name.
        FrameCase{"TimeOutOfRange", {{R"({"_time":1e19})", R"({"_time":5})"}},
                  {"_time number [1e+19, null] 1e+19..1e+19",
                   "Time time [null, t5000000000]"}},
        FrameCase{"NestedValue", {{R"({"v":{"z":1,"b":[true,null]}})"}}, {R"(v string ["{"b":[true,null],"z":1}"])"}},
        FrameCase{"RowsBelongToEvents",
                  {{R"({"a":1,"b":2})", R"({"b":3})", R"({"a":4})"}},
                  {"a number [1, null, 4] 1..4", "b number [2, 3, null] 2..3"}},
        FrameCase{"NullFirstValue",
                  {{R"({"n":null})", "{}", "{}", R"({"n":null})", "{}", R"({"n":7})"}},
                  {"n number [null, null, null, null, null, 7] 7..7"}},
        FrameCase{"NumberThenString", {{R"({"a":1})", R"({"a":"x"})"}}, {"a number [1, null] 1..1"}},
        FrameCase{"StringThenNumber", {{R"({"s":"x"})", R"({"s":3})"}}, {R"(s string ["x", null] 3..3)"}},
        FrameCase{"BoolThenOthers", {{R"({"f":false})", R"({"f":2})", R"({"f":"t"})", R"({"f":true})", R"({"f":[1]})"}},
                  {"f bool [false, null, null, true, null] 2..2"}},
        FrameCase{"DisplayRange", {{R"({"a":5})", R"({"a":2})", R"({"a":9})", R"({"b":-0.5})"}},
                  {"a number [5, 2, 9, null] 2..9", "b number [null, null, null, -0.5] -0.5..-0.5"}},
        FrameCase{"EmptyEvents", {{R"({"a":1})", "{}", "null", " { } "}}, {"a number [1, null, null, null] 1..1"}},
        FrameCase{"NoEvents", {{}}, {}},
        FrameCase{"PaddedAtTheEnd", {{R"({"a":1})", R"({"b":2})", R"({"a":3})"}},
                  {"a number [1, null, 3] 1..3", "b number [null, 2, null] 2..2"}},
        FrameCase{"RowsAcrossPages",
                  {{R"({"a":1})", R"({"a":2})"}, {}, {R"({"b":"x"})", "{}"}, {R"({"a":5})"}},
                  {"a number [1, 2, null, null, 5] 1..5", R"(b string [null, null, "x", null, null])"}},
        // A name given twice keeps its last value; the first leaves no trace.
        FrameCase{"RepeatedNameKeepsLast", {{R"({"a":100,"a":2})", R"({"a":3,"b":1,"a":4})"}},
                  {"a number [2, 4] 2..4", "b number [null, 1] 1..1"}},
        FrameCase{"RepeatedNameNullThenValue", {{R"({"a":null,"a":"v"})"}}, {R"(a string ["v"])"}},
        FrameCase{"RepeatedNameValueThenNull", {{R"({"k":0,"a":1,"a":null})", R"({"a":"late"})"}},
                  {"k number [0, null] 0..0", R"(a string [null, "late"])"}},
        FrameCase{"RepeatedNameTypesByLast", {{R"({"a":"x","a":1})", R"({"a":"y"})"}}, {"a number [1, null] 1..1"}},
        FrameCase{"RepeatedNameOnExistingColumn", {{R"({"a":1})", R"({"a":"x","a":null,"a":7})"}},
                  {"a number [1, 7] 1..7"}},
        // "Time" beside a "_time" that converts: the later one fills the row.
        FrameCase{"TimeMemberAfterTime", {{R"({"_time":1})", R"({"_time":2,"Time":"x"})", R"({"Time":3})"}},
                  {"Time time [t1000000000, null, null] 3..3"}},
        FrameCase{"TimeAfterTimeMember", {{R"({"Time":"x","_time":2})"}}, {"Time time [t2000000000]"}},
        FrameCase{"TimeMemberTypesByLast", {{R"({"_time":5,"Time":"x"})", R"({"_time":6})"}},
                  {R"(Time string ["x", null])"}},
        FrameCase{"TimeMemberTwice", {{R"({"_time":5,"_time":"abc"})", R"({"_time":"abc","_time":6})"}},
                  {R"(_time string ["abc", null])", "Time time [null, t6000000000]"}},
        FrameCase{"TimeMemberTwiceBesideTime", {{R"({"_time":5,"Time":3,"_time":"abc"})"}},
                  {"Time number [3] 3..3", R"(_time string ["abc"])"}},
        FrameCase{"EscapedNames", {{R"({"a\u0062":1,"q\"k":true})", R"({"ab":2,"\u00e9":"x"})"}},
                  {"ab number [1, 2] 1..2", R"(q"k bool [true, null])", R"(é string [null, "x"])"}},
        FrameCase{"EscapedNameRepeatsPlainName", {{R"({"ab":1,"a\u0062":2})"}}, {"ab number [2] 2..2"}},
        FrameCase{"EscapedStrings", {{R"({"s":"a\"b\\c\n\u00e9\u003c\/"})", R"({"s":"plain <&> text"})"}},
                  {"s string [\"a\"b\\c\n\xc3\xa9</\", \"plain <&> text\"]"}},
        FrameCase{"MemberOrderChanges",
                  {{R"({"a":1,"b":"x"})", R"({"b":"y","a":2})", R"({"c":true,"a":3,"b":"z"})", R"({"b":"w"})"}},
                  {"a number [1, 2, 3, null] 1..3", R"(b string ["x", "y", "z", "w"])",
                   "c bool [null, null, true, null]"}},
        FrameCase{"EmptyNameAndText", {{R"({"":"","e":""})"}}, {R"( string [""])", R"(e string [""])"}},
        FrameCase{"WhiteSpaceInLines", {{" {\t\"a\" : 1 ,\r \"b\" : [ 1 , { \"y\" : 2 , \"x\" : 1 } ] } \r"}},
                  {"a number [1] 1..1", R"(b string ["[1,{"x":1,"y":2}]"])"}},
        FrameCase{"ExtremeNumbers",
                  {{R"({"max":1.7976931348623157e308,"int":12345678901234567890})", R"({"max":-1e-300})"}},
                  {"max number [1.7976931348623157e+308, -1e-300] -1e-300..1.7976931348623157e+308",
                   "int number [12345678901234567168, null] 12345678901234567168..12345678901234567168"}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(FrameBuilderTest, KeepsLargeValuesWhole) {
  // 1 << 20 is 1,048,576 characters, so the text by itself makes the event line longer than a
  // megabyte.
  const std::string text(1 << 20, 'm');
  std::string array = "[";
  // Writes ["0","1",...] with no white space. The column holds the array as compact JSON text, so
  // the input can be compared with the cell byte for byte.
  for (int i = 0; i < 100000; ++i) array += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  array += "]";
  LogCapture quiet;
  Built b = BuildStreaming({Page({"{\"big\":\"" + text + "\",\"list\":" + array + "}", R"({"big":"small"})"})});
  ASSERT_TRUE(b.ok) << b.error;
  ASSERT_EQ(b.frame.fields().size(), 2u);
  const grafana::Field& big = b.frame.fields()[0];
  const grafana::Field& list = b.frame.fields()[1];
  ASSERT_EQ(big.size(), 2u);
  // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both megabyte
  // strings.
  EXPECT_TRUE(big.GetString(0) == text);
  EXPECT_EQ(big.GetString(1), "small");
  EXPECT_TRUE(list.GetString(0) == array);
  // The second event has no "list", so this cell comes from padding.
  EXPECT_TRUE(list.IsNull(1));
}

// A text without escapes is taken from the line as it stands; the search for
// a backslash reads 16 bytes at a time. An escape at every place of texts
// around those blocks' edges is found and decoded.
TEST(FrameBuilderTest, FindsAnEscapeAtEveryPlaceOfAText) {
  std::vector<std::string> events;
  std::vector<std::string> want;
  // Lengths 0 to 40 lie below, on and above the block edges at 16 and 32. With length + 1 variants
  // per length this makes 861 events in one page.
  for (size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'x');
    for (size_t at = 0; at <= length; ++at) {
      // at == length: no escape.
      std::string raw = plain, text = plain;
      if (at < length) {
        // The line gets two characters, a backslash and an n, in place of one x, while the
        // expected text gets one real newline. For length 3 and at 1 the line holds x\nx and the
        // cell must be x, newline, x.
        raw.replace(at, 1, "\\n");
        text[at] = '\n';
      }
      // `raw` goes in unescaped on purpose, since it already is the JSON spelling of the text.
      events.push_back(R"({"s":")" + raw + R"("})");
      want.push_back(text);
    }
  }
  LogCapture quiet;
  Built b = BuildStreaming({Page(events)});
  ASSERT_TRUE(b.ok) << b.error;
  ASSERT_EQ(b.frame.fields().size(), 1u);
  const grafana::Field& s = b.frame.fields()[0];
  // Must hold before the loop below, which reads a cell for each expected row.
  ASSERT_EQ(s.size(), want.size());
  for (size_t row = 0; row < want.size(); ++row) EXPECT_EQ(s.GetString(row), want[row]) << events[row];
}

// 3000 and the prime 7919 share no factor, so (i * 7919) % 3000 takes each value from 0 to 2999
// once: c0, c1919, c838 and so on. Names are therefore distinct but far from sorted, and a builder
// that ordered columns by name or by hash would fail. The product peaks near 23.7 million, well
// inside an int.
TEST(FrameBuilderTest, ManyColumnsKeepTheirOrder) {
  std::string event = "{";
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "c";
    name += std::to_string((i * 7919) % 3000);
    if (i > 0) event += ',';
    event += "\"" + name + "\":" + std::to_string(i);
    want.push_back(name + " number [" + std::to_string(i) + ", null] " + std::to_string(i) + ".." + std::to_string(i));
  }
  event += "}";
  LogCapture quiet;
  // The empty second event supplies the null that ends each expected column, and shows that
  // padding reaches all 3000 of them.
  Built b = BuildStreaming({Page({event, "{}"})});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(Describe(b.frame), want);
}

TEST(FrameBuilderTest, DeepNestingFailsThePageAsTheJsonReaderDoes) {
  // The event object uses up one level, which leaves kMaxJsonDepth - 1 for the arrays inside it.
  // That many must pass and one more must fail, which pins the limit from both sides.
  const int fits = quarlo::kMaxJsonDepth - 1;  // the member sits at depth 2
  // nested(2) gives [[]]: the brackets are the whole value, so depth is the one thing that varies.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  LogCapture quiet;
  Built ok = BuildStreaming({Page({"{\"d\":" + nested(fits) + "}"})});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(Describe(ok.frame), std::vector<std::string>{"d string [\"" + nested(fits) + "\"]"});

  const std::string too_deep = "{\"d\":" + nested(fits + 1) + "}";
  Built streaming = BuildStreaming({Page({"{\"a\":1}", too_deep})});
  Built plain = BuildPlain({Page({"{\"a\":1}", too_deep})});
  EXPECT_FALSE(streaming.ok);
  EXPECT_FALSE(plain.ok);
  // The error carries the whole offending line, and both forms must word it alike.
  EXPECT_EQ(streaming.error, "failed to parse json at line 3: " + too_deep);
  EXPECT_EQ(streaming.error, plain.error);
}

TEST(FrameBuilderTest, MalformedEventFailsThePage) {
  LogCapture quiet;
  // The entry {"_time":1e400} is a number too large for a double and fails the page, whereas the
  // same digits as text, "1e400", are accepted in the table above and stay a string.
  for (const std::string bad : {R"({"a":tru})", R"({"a":1,})", R"({"a":"\x"})", R"({"a":[1,]})", R"({"a":01})",
                                R"({"a":{"b":nul}})", R"({"_time":1e400})", R"({"a":1} x)", R"({"a" 1})",
                                // A string value followed by a colon is no member name.
                                R"({"a":"b":1}})", R"({"":"":}})", R"({"a":{"b":"c":1}}})", R"({"a":["x":1]]})",
                                R"({"a":["<":1]]})", R"({"a":{"b":"<":1}}})"}) {
    // The bad event follows a good one, so the reported line number has to be 3 and not just the
    // first event's line.
    Built b = BuildStreaming({Page({"{\"ok\":1}", bad})});
    EXPECT_FALSE(b.ok) << bad;
    EXPECT_EQ(b.error, "failed to parse json at line 3: " + bad);
  }
}

// Lines seen from outside wait until the page is known good.
TEST(FrameBuilderTest, CommitWritesThePagesLinesAndCountsItsEvents) {
  // A type of its own keeps this test's counts apart from those of the other tests.
  const std::string type = "commit-test";
  LogCapture logs;
  grafana::Frame frame("results", "A");
  quarlo::FrameBuilder builder(&frame, type);
  // Read before anything is built, since the counter may already hold counts; the checks below
  // look at the difference.
  const double before = ResultsCounter(type);

  const quarlo::PaddedBody page(Page({R"({"a":1,"n":null})", "null", R"({"b":"x","n":null})"}));
  // Parsing pushes the page's events into the builder. Until Commit runs, the log and the counter
  // must look untouched.
  ASSERT_TRUE(quarlo_testing::ParseResultPage(page, &builder).has_value());
  EXPECT_TRUE(logs.Lines().empty());
  EXPECT_EQ(ResultsCounter(type), before);

  // Returns the number of events collected, 3 here because the bare "null" line counts as an
  // event. The 42 is passed on to the summary line and has no effect on the count.
  EXPECT_EQ(builder.Commit(42, "completed"), 3);
  // Lines come out in the order the members were read. "n" is reported twice because a null makes
  // no column, so the next event meets the name as new again.
  EXPECT_EQ(logs.Summary(), (std::vector<std::string>{
                                R"(debug adding field fieldName="a")",
                                R"x(warn unable to add field fieldName="n" reason="unsupported type: <nil> (<nil>)")x",
                                R"(debug adding field fieldName="b")",
                                R"x(warn unable to add field fieldName="n" reason="unsupported type: <nil> (<nil>)")x",
                                R"(debug after processing events totalEventCount=42 eventCount=3 status="completed")",
                            }));
  EXPECT_EQ(ResultsCounter(type), before + 3);

  // Committing again adds nothing.
  EXPECT_EQ(builder.Commit(42, "completed"), 3);
  // Still five: the second call repeats neither the field lines nor the closing summary line.
  EXPECT_EQ(logs.Lines().size(), 5u);
  EXPECT_EQ(ResultsCounter(type), before + 3);

  const quarlo::PaddedBody next(Page({R"({"c":true})"}));
  ASSERT_TRUE(quarlo_testing::ParseResultPage(next, &builder).has_value());
  // The result is the running total over both pages, 4, while the counter must rise by the one new
  // event. Adding the total instead would give before + 7.
  EXPECT_EQ(builder.Commit(-1, "completed"), 4);
  EXPECT_EQ(ResultsCounter(type), before + 4);
  EXPECT_EQ(logs.Summary({"after processing events"}).back(),
            R"(debug after processing events totalEventCount=-1 eventCount=4 status="completed")");
}

TEST(FrameBuilderTest, FailedPageShowsNothingOutside) {
  const std::string type = "failed-page-test";
  LogCapture logs;
  grafana::Frame frame("results", "A");
  quarlo::FrameBuilder builder(&frame, type);
  const double before = ResultsCounter(type);
  // The third line is valid JSON but neither an object nor null, so the page fails after two good
  // events have been read.
  const quarlo::PaddedBody page(Page({R"({"a":1,"n":null})", R"({"b":2})", "[1]"}));
  EXPECT_FALSE(quarlo_testing::ParseResultPage(page, &builder).has_value());
  // Without a Commit, the line for "a" and the warning for "n" from the first event must stay
  // hidden.
  EXPECT_TRUE(logs.Lines().empty());
  EXPECT_EQ(ResultsCounter(type), before);
}

TEST(FrameBuilderTest, PagesTheFilterRefusesAddNothing) {
  const std::string type = "filter-test";
  LogCapture logs;
  grafana::Frame frame("results", "A");
  // Declared ahead of the builder because the filter writes to it by reference, so it must outlive
  // the builder.
  std::vector<bool> finished;
  // The filter sees the page's parsed header and decides whether its events are taken. A missing
  // "isFinished", or one that is not a boolean, counts as not finished.
  quarlo::FrameBuilder builder(&frame, type, [&](const quarlo::JsonValue& header) {
    const quarlo::JsonValue* f = header.Find("isFinished");
    finished.push_back(f != nullptr && f->is_bool() && f->as_bool());
    return finished.back();
  });
  const double before = ResultsCounter(type);
  // Written by hand, header line and event line, because the header has to say that the job is
  // still running.
  const quarlo::PaddedBody running(R"({"job":{"id":"j"},"isFinished":false})" "\n" R"({"a":1})" "\n");
  // A refused page is not an error: parsing succeeds, and the builder simply takes nothing from
  // it.
  ASSERT_TRUE(quarlo_testing::ParseResultPage(running, &builder).has_value());
  EXPECT_EQ(builder.Commit(0, "running"), 0);
  EXPECT_TRUE(frame.fields().empty());
  // Even Commit writes no summary line when the pages so far were refused.
  EXPECT_TRUE(logs.Lines().empty());

  const quarlo::PaddedBody done(Page({R"({"a":2})"}));
  ASSERT_TRUE(quarlo_testing::ParseResultPage(done, &builder).has_value());
  EXPECT_EQ(builder.Commit(1, "completed"), 1);
  // One entry per page shows that the filter ran once for each header.
  EXPECT_EQ(finished, (std::vector<bool>{false, true}));
  // The value 1 of the refused page must not show up, either as a cell or in the range.
  EXPECT_EQ(Describe(frame), std::vector<std::string>{"a number [2] 2..2"});
  EXPECT_EQ(ResultsCounter(type), before + 1);
}

// What is seen from outside, the lines and the results counter, follows the
// reference too, page after page.
TEST(FrameBuilderTest, StreamingLogsAndCountsAsTheReferenceSays) {
  const std::string type = "lines-test";
  const std::vector<std::string> pages = {
      Page({R"({"a":1,"n":null})", "null", R"({"b":"x","n":null})"}), Page({}),
      Page({R"({"n":null,"_time":"x"})", R"({"_time":2,"n":"y","a":null})"})};
  LogCapture logs;
  const double before = ResultsCounter(type);
  quarlo_testing::BuildOptions options;
  // The type is given to the streaming build alone, so the counter has to rise by one build's
  // events.
  options.query_type = type;
  Built streaming = BuildStreaming(pages, options);
  Built plain = BuildPlain(pages);
  ASSERT_TRUE(streaming.ok && plain.ok) << streaming.error << plain.error;
  // Three events, none, and two: the page without events in the middle adds no row.
  EXPECT_EQ(plain.events, 5);
  // The first page gives 4 lines: fields "a" and "b" added, "n" refused twice. The last page gives
  // 4 more: "n" refused, then "_time" (text), "Time" (converted) and "n" (now with a value) added.
  // The final null for "a" is silent because that column exists.
  EXPECT_EQ(plain.lines.size(), 8u);
  // The filter leaves out the summary line that Commit writes, as plain.lines lists just the lines
  // about fields.
  EXPECT_EQ(logs.Summary({"adding field", "unable to add field"}), plain.lines);
  EXPECT_EQ(ResultsCounter(type), before + static_cast<double>(plain.events));
}

// The frame budget fails the same page, with the same text, both ways.
TEST(FrameBuilderTest, BudgetFailsTheSamePageBothWays) {
  // Cells amount to columns times events, padding included, and a budget that is met exactly still
  // passes. "within both" has columns a, s and Time over two events, 6 cells, and 5 + 6 = 11 bytes
  // of text; the converted "5" adds none. Nested values count as JSON text: {"a":1} is 7 bytes and
  // breaks a budget of 6. Names count once per column, so abc and def take 6 bytes even when abc
  // comes back. Limits left out of a budget keep their defaults.
  const struct Case {
    const char* name;
    quarlo::FrameBudget budget;
    std::vector<std::string> pages;
    bool fails;
  } cases[] = {
      {"cells across pages", {.cells = 5, .text_bytes = 100},
       {Page({R"({"a":1})", R"({"b":1})"}), Page({R"({"a":2})", "{}"})}, true},
      {"one event with many fields", {.cells = 3, .text_bytes = 100}, {Page({R"({"a":1,"b":2,"c":3,"d":4})"})}, true},
      {"an empty event past the cells", {.cells = 2, .text_bytes = 100}, {Page({R"({"a":1})", "{}", "null"})}, true},
      {"text across pages", {.cells = 100, .text_bytes = 10}, {Page({R"({"s":"12345"})"}), Page({R"({"t":"678901"})"})},
       true},
      {"nested text", {.cells = 100, .text_bytes = 6}, {Page({R"({"o":{"a":1}})"})}, true},
      {"within both", {.cells = 6, .text_bytes = 11}, {Page({R"({"a":1,"s":"12345"})", R"({"s":"678901","_time":"5"})"})},
       false},
      {"null first values take no room", {.cells = 2, .text_bytes = 100}, {Page({R"({"a":1,"n":null})", R"({"n":null})"})},
       false},
      {"fields across pages", {.fields = 2}, {Page({R"({"a":1,"b":2})"}), Page({R"({"a":1,"c":3})"})}, true},
      {"fields in one event", {.fields = 2}, {Page({R"({"a":1,"b":2,"c":"x"})"})}, true},
      {"a converted time is one field", {.fields = 2}, {Page({R"({"_time":1,"Time":2,"a":1})"})}, false},
      {"a repeated name is one field", {.fields = 2}, {Page({R"({"a":1,"a":"x","b":true})"})}, false},
      {"null-only names take no field", {.fields = 2}, {Page({R"({"a":1,"n":null,"b":2})"})}, false},
      {"names past their bytes", {.name_bytes = 5}, {Page({R"({"abc":1})", R"({"def":2})"})}, true},
      {"names within their bytes", {.name_bytes = 6}, {Page({R"({"abc":1})", R"({"def":2,"abc":3})"})}, false},
  };
  LogCapture quiet;
  for (const Case& c : cases) {
    quarlo_testing::BuildOptions options;
    options.budget = c.budget;
    Built streaming = BuildStreaming(c.pages, options);
    Built plain = BuildPlain(c.pages, options);
    EXPECT_EQ(streaming.ok, !c.fails) << c.name;
    EXPECT_EQ(plain.ok, !c.fails) << c.name;
    // The texts must match as well as the outcomes, so a caller cannot tell from the error which
    // form built the page.
    EXPECT_EQ(streaming.error, plain.error) << c.name;
    // A failed build is judged by its error alone; frames are compared when the budget holds.
    if (!c.fails) {
      EXPECT_EQ(Describe(streaming.frame), Describe(plain.frame)) << c.name;
    }
  }
}

// Names met are kept whether or not they bring a value: an event with more
// than twice the field budget of new names fails as it reads them, and the
// names that did not get that far are never kept.
TEST(FrameBuilderTest, AFloodOfNamesFailsWhileTheEventIsRead) {
  // With a budget of 10 fields, names without a value may go up to twice that: 19 nulls pass and
  // 25 fail. Members with values use up the field budget itself, so 11 of them fail although 11 is
  // below 20.
  struct Case {
    const char* name;
    std::string value;  // of every member
    size_t members;
    bool fails;
  } cases[] = {
      {"nulls within twice the budget", "null", 19, false},
      {"nulls past twice the budget", "null", 25, true},
      {"values past the budget", "1", 11, true},
  };
  LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string event = "{";
    for (size_t i = 0; i < c.members; ++i) event += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + c.value;
    event += "}";
    grafana::Frame frame("results", "A");
    // The empty third argument means no page filter. Just `fields` is set, so the other limits
    // keep their defaults.
    quarlo::FrameBuilder builder(&frame, "test", {}, {.fields = 10});
    const quarlo::PaddedBody page(Page({event}));
    auto parsed = quarlo_testing::ParseResultPage(page, &builder);
    ASSERT_EQ(parsed.has_value(), !c.fails);
    if (c.fails) {
      // The text names both limits: the 10 set above and the default of 4194304 bytes for names,
      // which is 4 * 1024 * 1024. Changing that default means changing this text too.
      EXPECT_EQ(parsed.error().message(),
                "the results are too large: more than 10 fields (or 4194304 bytes of field names), since the events "
                "carry too many different fields. Narrow the search or the time range");
      EXPECT_TRUE(frame.fields().empty());
    }
  }
  // Nothing of the failed pages was logged.
  EXPECT_TRUE(logs.Summary({"adding field"}).empty());
}

// With a call context, the builder stops soon after the call ends, even
// inside one event; without its end it builds the whole frame.
TEST(FrameBuilderTest, StopsWhenTheCallEnds) {
  std::string wide = "{";
  // Five times the check interval in a single event, so a builder that looked at the context just
  // between events would read the whole line first.
  for (size_t i = 0; i < 5 * quarlo::kCancelCheckMembers; ++i) wide += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":1";
  wide += "}";
  struct Case {
    const char* name;
    std::vector<std::string> events;
    bool ended;
  } cases[] = {
      {"one wide event, call live", {wide}, false},
      {"one wide event, call ended", {wide}, true},
      {"many small events, call ended", std::vector<std::string>(3 * quarlo::kCancelCheckMembers, R"({"a":1})"), true},
      {"empty events, call ended", std::vector<std::string>(3 * quarlo::kCancelCheckMembers, "null"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grafana::ManualCallContext ctx;
    // Ended before parsing starts, so the first check the builder makes has to notice it.
    if (c.ended) ctx.Cancel("context deadline exceeded");
    grafana::Frame frame("results", "A");
    // The field budget is raised so that the wide event cannot fail for its number of columns,
    // which would hide the result under test.
    quarlo::FrameBuilder builder(&frame, "test", {}, {.fields = 100'000});
    // The builder is given a pointer; `ctx` is declared first and so outlives it.
    builder.set_context(&ctx);
    const quarlo::PaddedBody page(Page(c.events));
    auto parsed = quarlo_testing::ParseResultPage(page, &builder);
    if (!c.ended) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(builder.Commit(-1, "completed"), 1);
      EXPECT_EQ(frame.fields().size(), 5 * quarlo::kCancelCheckMembers);
      continue;
    }
    ASSERT_FALSE(parsed.has_value());
    // Tells a stopped call apart from a malformed page; the message is the one handed to Cancel.
    EXPECT_TRUE(parsed.error().IsCanceled());
    EXPECT_EQ(parsed.error().message(), "context deadline exceeded");
    // It stopped within the first stretch of work.
    EXPECT_LT(builder.events_collected(), static_cast<int64_t>(quarlo::kCancelCheckMembers) + 1);
  }
}

// Calls the padding step directly on columns of 1, 2 and 3 cells. The full column "c" must be left
// alone and get no log line, and the logged length is the one before padding.
TEST(PadFieldsTest, ExtendsShortColumnsAndLogsTheirLength) {
  LogCapture logs;
  grafana::Frame frame("results", "A");
  frame.AddField("a", grafana::FieldType::kFloat64).AppendFloat64(1);
  grafana::Field& b = frame.AddField("b", grafana::FieldType::kString);
  b.AppendNull();
  b.AppendString("x");
  frame.AddField("c", grafana::FieldType::kBool);
  for (int i = 0; i < 3; ++i) frame.fields()[2].AppendBool(true);
  quarlo::PadFieldsToEventCount(frame, 3);
  EXPECT_EQ(logs.Summary(), (std::vector<std::string>{
                                R"(debug extending field length fieldName="a" len=1)",
                                R"(debug extending field length fieldName="b" len=2)",
                            }));
  EXPECT_EQ(Describe(frame), (std::vector<std::string>{"a number [1, null, null]", R"(b string [null, "x", null])",
                                                       "c bool [true, true, true]"}));
}

// ---- random pages against a direct reading of the rules ----

struct RefColumn {
  std::string name;
  grafana::FieldType type;
  // Cells are kept as the text that Describe() prints, so the model's result can be compared as
  // strings.
  std::vector<std::string> cells;
  // Covers the plain numbers met under this name, including those whose cell became null because
  // the column has another type.
  std::optional<std::pair<double, double>> range;
};

// A converted time takes priority over the value it came from. Strings are quoted but not escaped,
// and arrays and objects become their JSON text in quotes, matching the written lists in the table
// above.
std::string RefCell(const quarlo::JsonValue& v, std::optional<int64_t> time) {
  if (time) return "t" + std::to_string(*time);
  switch (v.type()) {
    case quarlo::JsonValue::Type::kNull: return "null";
    case quarlo::JsonValue::Type::kBool: return v.as_bool() ? "true" : "false";
    case quarlo::JsonValue::Type::kNumber: return Number(v.as_number());
    case quarlo::JsonValue::Type::kString: return "\"" + v.as_string() + "\"";
    default: return "\"" + v.ToJson() + "\"";
  }
}

// The model's own reading of an event time, from the rules rather than the
// code: "_time" is seconds since the epoch, given as a JSON number or as
// text holding a decimal number (sign, digits with an optional point, an
// optional exponent; nothing else), kept to the microsecond with the
// fraction rounded half away from zero, as nanoseconds that fit a signed
// 64-bit count. The decimal is read exactly; a number is read in its
// shortest decimal form. (The plugin reads text through a double, which can
// round differently on text of more than 15 significant digits; the random
// pages hold none.)
std::optional<int64_t> ModelTime(const quarlo::JsonValue& v) {
  std::string text;
  if (v.is_number()) {
    // Infinity and NaN have no decimal digits to read.
    if (!std::isfinite(v.as_number())) return std::nullopt;
    char buf[64];
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double, at most 24 characters. It may use an exponent, such as 1e+19, which the reading
    // below accepts.
    text.assign(buf, std::to_chars(buf, buf + sizeof buf, v.as_number()).ptr);
  } else if (v.is_string()) {
    text = v.as_string();
  } else {
    return std::nullopt;
  }
  size_t i = 0;
  bool negative = false;
  // One optional sign is consumed; a second one then stops the digit loop at once and the text is
  // refused for having no digits.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;  // all mantissa digits, the point dropped
  int point = 0;       // digits before the point
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // "60.5" gives digits "605" with point 2. Leading zeros are kept and counted, so "0.0000025"
      // gives "00000025" with point 1.
      digits += c;
      if (!seen_point) ++point;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // Refuses "", "abc", "inf" and " 1", where no digit comes before the first character that does
  // not fit.
  if (digits.empty()) return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    // An exponent sign needs digits after it, so "1e" and "1e+" are not times.
    if (i == text.size()) return std::nullopt;
    // The cap keeps the exponent from overflowing on long digit runs. At 100000 it is already far
    // past what the range check can let through for a non-zero number.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
    if (exponent_negative) exponent = -exponent;
  }
  // Whatever is left over makes the text no time: "0x10" stops at the x after reading one zero.
  if (i != text.size()) return std::nullopt;
  // Microseconds: the point moved 6 + exponent places to the right.
  const long whole_digits = point + 6 + exponent;
  __int128 micros = 0;
  for (long k = 0; k < whole_digits; ++k) {
    // Places beyond the written digits are zeros, as when "5" is carried to 5000000 microseconds.
    const int d = k < static_cast<long>(digits.size()) ? digits[static_cast<size_t>(k)] - '0' : 0;
    micros = micros * 10 + d;
    // Leaving early keeps the sum inside 128 bits however large the exponent is, with room for the
    // factor of 1000 below. For 1e19 seconds the sum passes the bound and there is no time.
    if (micros > (static_cast<__int128>(1) << 80)) return std::nullopt;  // far beyond any time
  }
  // The first digit cut off decides the rounding. A negative place count means less than a tenth
  // of a microsecond, which rounds to zero.
  if (whole_digits >= 0 && whole_digits < static_cast<long>(digits.size()) &&
      digits[static_cast<size_t>(whole_digits)] >= '5') {
    ++micros;  // half or more of a microsecond, away from zero
  }
  __int128 nanos = micros * 1000;
  // The sign comes in after rounding, so halves go away from zero on both sides: "-0.0000025"
  // becomes -3000.
  if (negative) nanos = -nanos;
  // Compared while still 128 bits wide; after the cast an overflow could no longer be seen.
  if (nanos > std::numeric_limits<int64_t>::max() || nanos < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return static_cast<int64_t>(nanos);
}

// The frame the rules give for `events` (parsed JSON values): straight from
// their wording, with the one choice left open made as the builder makes it
// (of "Time" and a converted "_time", the later member fills the row).
std::vector<std::string> Reference(const std::vector<quarlo::JsonValue>& events) {
  // Kept in the order in which names first bring a value, which is the column order the builders
  // must reproduce.
  std::vector<RefColumn> cols;
  for (size_t r = 0; r < events.size(); ++r) {
    struct Item {
      std::string name;
      const quarlo::JsonValue* value;
      std::optional<int64_t> time;
    };
    std::vector<Item> items;
    // A "null" event has no members but still takes up row r, so columns get a null there from the
    // resizing below.
    if (events[r].is_object()) {
      for (const auto& m : events[r].as_object()) {
        Item it{m.name, &m.value, std::nullopt};
        if (m.name == "_time") {
          it.time = ModelTime(m.value);
          // From here on the member competes under the name "Time". A value that does not convert
          // keeps the name "_time".
          if (it.time) it.name = "Time";
        }
        // Compares final names, so a "Time" member and a converted "_time" share one place and the
        // later one stays: {"Time":"x","_time":2} leaves just the time. It also leaves at most one
        // item per name, which the row filling below needs.
        std::erase_if(items, [&](const Item& o) { return o.name == it.name; });
        items.push_back(it);
      }
    }
    for (const Item& it : items) {
      grafana::FieldType type;
      if (it.time) {
        type = grafana::FieldType::kTime;
      } else {
        switch (it.value->type()) {
          case quarlo::JsonValue::Type::kNull: type = grafana::FieldType::kBool; break;  // unused
          case quarlo::JsonValue::Type::kBool: type = grafana::FieldType::kBool; break;
          case quarlo::JsonValue::Type::kNumber: type = grafana::FieldType::kFloat64; break;
          // Strings, arrays and objects share the string type; the last two are held as JSON text.
          default: type = grafana::FieldType::kString; break;
        }
      }
      auto col = std::find_if(cols.begin(), cols.end(), [&](const RefColumn& c) { return c.name == it.name; });
      if (col == cols.end()) {
        // A null cannot tell a type, so it makes no column. If a value turns up later, the rows
        // before it are filled with nulls.
        if (!it.time && it.value->is_null()) continue;
        cols.push_back({it.name, type, {}, std::nullopt});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        col = cols.end() - 1;
      }
      // Fills the rows skipped since this column's last cell. With one item per name a column has
      // at most r cells here, so resizing does not cut any off and the push below lands on row r.
      col->cells.resize(r, "null");
      // A value of another type leaves a null: with a number column, {"a":"x"} adds "null" and the
      // column keeps its type.
      col->cells.push_back(col->type == type && (it.time || !it.value->is_null()) ? RefCell(*it.value, it.time) : "null");
      // Runs even when the cell above became null, so a number in a string column still shows in
      // the range. Converted times are left out.
      if (!it.time && it.value->is_number()) {
        const double x = it.value->as_number();
        if (!col->range) col->range = {x, x};
        col->range->first = std::min(col->range->first, x);
        col->range->second = std::max(col->range->second, x);
      }
    }
  }
  std::vector<std::string> out;
  for (RefColumn& c : cols) {
    // Levels columns whose last value came before the last event.
    c.cells.resize(events.size(), "null");
    std::string s = c.name + " " + TypeName(c.type) + " [";
    for (size_t i = 0; i < c.cells.size(); ++i) s += (i ? ", " : "") + c.cells[i];
    s += "]";
    if (c.range) s += " " + Number(c.range->first) + ".." + Number(c.range->second);
    out.push_back(s);
  }
  return out;
}

// Makes small random pages from a seed, so that the same build repeats the same pages. The name
// and value lists are short on purpose: repeated names, type changes and missing members then come
// up often within a dozen events.
class RandomPages {
 public:
  explicit RandomPages(uint32_t seed) : rng_(seed) {}

  std::vector<std::string> Make() {
    // The header's total only sizes the columns ahead; any value, right or
    // wrong, must leave the frame as it is.
    static const char* const kTotals[] = {"-1", "0", "3", "12", "1e9", "2.5", "\"x\"", "null"};
    std::vector<std::string> pages;
    const int page_count = Pick(1, 3);
    for (int p = 0; p < page_count; ++p) {
      std::vector<std::string> events;
      // Zero is allowed, so pages with no events appear between full ones.
      const int n = Pick(0, 12);
      for (int i = 0; i < n; ++i) events.push_back(Event());
      const std::string header =
          std::string(R"({"job":{"id":"j","status":"completed"},"isFinished":true,"totalEventCount":)") +
          PickOf(kTotals) + "}";
      pages.push_back(Page(events, header));
    }
    return pages;
  }

 private:
  // Both ends are included. Each call advances the generator, so adding or moving a call changes
  // the pages that follow.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <size_t N>
  const char* PickOf(const char* const (&options)[N]) {
    return options[Pick(0, N - 1)];
  }

  std::string Event() {
    // About one event in sixteen is a bare null, which must still take a row.
    if (Pick(0, 15) == 0) return "null";
    // "_time" is listed twice to be picked twice as often. The escaped name decodes to "ka", so it
    // meets the plain "ka" as the same column.
    static const char* const kNames[] = {"a", "b", "c", "_time", "_time", "Time", "n", "s", "k\\u0061", "ka", "x y"};
    std::string e = "{";
    const int members = Pick(0, 6);
    for (int i = 0; i < members; ++i) {
      if (i > 0) e += ',';
      e += '"';
      e += PickOf(kNames);
      // One member in four has a space before its colon, so names are not always followed directly
      // by one.
      e += Pick(0, 3) == 0 ? "\" : " : "\":";
      e += Value(2);
    }
    return e + "}";
  }

  std::string Value(int depth) {
    // Holds text that reads as a time and text that does not, such as "1e400" and " 1". Quoted
    // numbers must stay within 15 significant digits, or ModelTime's exact reading could differ
    // from the builder's; the long number here is unquoted.
    static const char* const kScalars[] = {"null", "true", "false", "0", "-0", "1", "2.5", "-3", "1e3", "1.5E-7",
                                           "123456789012345678", "60.5", "\"60.5\"", "\"-1.5\"", "\"abc\"",
                                           "\"\"", "\"<&>\"", "\"a\\\"b\\n\"", "\"\\u00e9\\u2028\"", "\"1e400\"",
                                           "\" 1\"", "\"\xc3\xa9\xe2\x82\xac\"", "0.0000025", "1e19"};
    // Seven picks in ten give a scalar, one an array and two an object. Members start at depth 2
    // and depth 4 allows scalars alone, so the recursion ends after two levels of nesting.
    const int kind = depth < 4 ? Pick(0, 9) : 0;
    if (kind <= 6) return PickOf(kScalars);
    if (kind <= 7) {
      std::string a = "[";
      const int n = Pick(0, 3);
      for (int i = 0; i < n; ++i) a += (i ? "," : "") + Value(depth + 1);
      return a + "]";
    }
    // "a" appears twice plainly and once as an escape, so nested objects often repeat a key, and
    // "<" checks that such text is written alike by both sides.
    static const char* const kKeys[] = {"z", "a", "m", "a", "\\u0061", "<", "é"};
    std::string o = "{";
    const int n = Pick(0, 4);
    for (int i = 0; i < n; ++i) o += (i ? "," : "") + std::string("\"") + PickOf(kKeys) + "\":" + Value(depth + 1);
    return o + "}";
  }

  std::mt19937 rng_;
};

// Each round builds the same pages three ways, streaming, plain and by the model, and requires the
// same columns. The checks are fatal, so the first differing round ends the test and its pages are
// the ones printed.
TEST(FrameBuilderRandomTest, BothFormsFollowTheRules) {
  LogCapture quiet;
  RandomPages random(20240601);
  for (int round = 0; round < 400; ++round) {
    const std::vector<std::string> pages = random.Make();
    std::vector<quarlo::JsonValue> events;
    for (const std::string& page : pages) {
      // Parsed without a builder, the page hands back its events as JSON values, which is the
      // input the model needs.
      auto parsed = quarlo_testing::ParseResultPage(quarlo::PaddedBody(page));
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      // Events of all pages go into one list, because rows run on from page to page.
      events.insert(events.end(), parsed->Events.begin(), parsed->Events.end());
    }
    const std::vector<std::string> want = Reference(events);
    // A capture per round, so that the lines compared below belong to this round's builds and not
    // to earlier ones.
    LogCapture logs;
    Built streaming = BuildStreaming(pages);
    Built plain = BuildPlain(pages);
    ASSERT_TRUE(streaming.ok && plain.ok) << streaming.error << plain.error;
    ASSERT_EQ(logs.Summary({"adding field", "unable to add field"}), plain.lines);
    std::string all;
    // Joined just for the failure message, which then shows the complete input of the round.
    for (const std::string& p : pages) all += p;
    ASSERT_EQ(Describe(streaming.frame), want) << all;
    ASSERT_EQ(Describe(plain.frame), want) << all;
    ASSERT_EQ(streaming.events, static_cast<int64_t>(events.size()));
    for (const grafana::Field& f : streaming.frame.fields()) ASSERT_EQ(f.size(), events.size()) << f.name();
  }
}

}  // namespace
}  // namespace frames_builder_test
