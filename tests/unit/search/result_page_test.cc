// Reading a result page: splitting at LF, empty and blank pieces, the header
// and event lines, failures naming the line, and the event sink.
#include "quarlo/result_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarlo {
namespace {

using namespace std::string_literals;

// simdjson reads past the end of its input, hence the padded copy. That copy is a temporary of
// this call, so tests that look at the result afterwards rely on it not pointing into a body that
// is gone.
grafana::Result<SearchQueryResult> Parse(std::string_view body, PageEventSink* sink = nullptr) {
  return ParseResultPage(PaddedBody(body), sink);
}

// Events as compact JSON, for comparison.
std::vector<std::string> EventsJson(const SearchQueryResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Events) out.push_back(e.ToJson());
  return out;
}

// The piece before the first LF is the header and the later ones are events. An empty piece is
// skipped, so a leading LF means an empty header and makes the first object an event. A null line
// is not skipped: it counts as an empty object, in the header as among the events. White space
// around a value, CR included, is ignored.
TEST(ParseResultPageTest, AcceptedPages) {
  struct {
    std::string name;
    std::string body;
    std::string header;
    std::vector<std::string> events;
  } cases[] = {
      {"header and two events ending in LF", "{\"h\":1}\n{\"e\":1}\n{\"e\":2}\n", R"({"h":1})", {R"({"e":1})", R"({"e":2})"}},
      {"empty line between", "{\"h\":1}\n\n{\"e\":1}", R"({"h":1})", {R"({"e":1})"}},
      {"starts with LF", "\n{\"e\":1}\n{\"e\":2}", "{}", {R"({"e":1})", R"({"e":2})"}},
      {"empty body", "", "{}", {}},
      {"only LFs", "\n\n\n", "{}", {}},
      {"CR LF line ends", "{\"h\":1}\r\n{\"e\":1}\r\n", R"({"h":1})", {R"({"e":1})"}},
      {"header only, no LF", R"({"job":{"id":"j"}})", R"({"job":{"id":"j"}})", {}},
      {"null header", "null\n{\"e\":1}", "{}", {R"({"e":1})"}},
      {"null event", "{}\nnull\n", "{}", {"{}"}},
      {"null lines with white space", "null \r\n{}\n\tnull\r\nnull ", "{}", {"{}", "{}", "{}"}},
      {"white space around objects", " \t{\"h\":1} \t\r\n  {\"e\":1}\t", R"({"h":1})", {R"({"e":1})"}},
      {"repeated member keeps last", "{}\n{\"a\":1,\"a\":2}", "{}", {R"({"a":2})"}},
      {"integer past 64 bits", "{}\n{\"n\":123456789012345678901234567890}", "{}",
       {R"({"n":1.2345678901234568e+29})"}},
      {"nested values", "{}\n{\"o\":{\"a\":[1,{\"b\":null}]},\"s\":\"x\"}", "{}",
       {R"({"o":{"a":[1,{"b":null}]},"s":"x"})"}},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.body);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    // The header is an object even when the page has none or says null, so readers can look up
    // members without a check first.
    EXPECT_TRUE(r->Header.is_object()) << c.name;
    EXPECT_EQ(r->Header.ToJson(), c.header) << c.name;
    EXPECT_EQ(EventsJson(*r), c.events) << c.name;
  }
}

TEST(ParseResultPageTest, RejectedPagesNameTheLineAndCarryItsText) {
  struct {
    std::string name;
    std::string body;
    std::string want;
  } cases[] = {
      {"not JSON", "{}\nnot json", "failed to parse json at line 2: not json"},
      {"array after empty pieces", "{}\n\n\n[1,2]", "failed to parse json at line 4: [1,2]"},
      {"header is an array", "[1]\n{}", "failed to parse json at line 1: [1]"},
      {"string", "{}\n\"s\"", "failed to parse json at line 2: \"s\""},
      {"number", "{}\n42", "failed to parse json at line 2: 42"},
      {"boolean", "{}\ntrue", "failed to parse json at line 2: true"},
      {"blank piece", "{}\n   \n{}", "failed to parse json at line 2:    "},
      {"CR-only piece", "{}\n\r\n{}", "failed to parse json at line 2: \r"},
      {"trailing content", "{}\n{\"a\":1} x", "failed to parse json at line 2: {\"a\":1} x"},
      {"two objects", "{}\n{}{}", "failed to parse json at line 2: {}{}"},
      {"extra brace", "{}\n{\"a\":1}}", "failed to parse json at line 2: {\"a\":1}}"},
      {"null with trailing text", "null x", "failed to parse json at line 1: null x"},
      {"null with one letter too many", "{}\nnullx\n{}", "failed to parse json at line 2: nullx"},
      {"header null with one letter too many", "nullt\n{}", "failed to parse json at line 1: nullt"},
      {"truncated object", "{}\n{\"a\":", "failed to parse json at line 2: {\"a\":"},
      {"number out of double range", "{}\n{\"n\":1e400}", "failed to parse json at line 2: {\"n\":1e400}"},
      {"invalid UTF-8", "{}\n{\"s\":\"\xff\"}", "failed to parse json at line 2: {\"s\":\"\xff\"}"},
      {"unescaped control character", "{}\n{\"s\":\"a\tb\"}", "failed to parse json at line 2: {\"s\":\"a\tb\"}"},
      {"bad header ends the page before events", "nope\n{}", "failed to parse json at line 1: nope"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.body);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

// The line is well formed, with 5000 objects opened and closed, so depth is the only reason to
// refuse it. It must come back as an ordinary line failure. Only the start of the message is
// compared, as the echoed text would be very long.
TEST(ParseResultPageTest, DeepNestingFailsItsLine) {
  std::string deep = "{}\n";
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(5000, '}');
  auto r = Parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to parse json at line 2: {\"a\":{")) << r.error().message();
}

TEST(ParseResultPageTest, ManyLinesKeepTheirOrder) {
  std::string body = "{\"h\":true}\n";
  for (int i = 0; i < 10000; ++i) body += "{\"i\":" + std::to_string(i) + ",\"s\":\"x\"}\n";
  auto r = Parse(body);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Events.size(), 10000u);
  // Every event's i equals its index; a stride of 999 samples eleven of them, from 0 to 9990.
  for (int i = 0; i < 10000; i += 999) EXPECT_EQ(r->Events[i].Find("i")->as_number(), i);
}

// Records what the parser hands over.
class RecordingSink : public PageEventSink {
 public:
  explicit RecordingSink(bool want) : want_(want) {}
  // Called with the header before the events; the answer decides whether the parser hands them
  // over.
  bool WantEvents(const JsonValue& header) override {
    calls.push_back("header " + header.ToJson());
    return want_;
  }
  // Walks the event once, front to back, as simdjson's on-demand reader requires: each value is
  // read in full before the loop moves on. Any error is returned at once for the parser to act on,
  // and the line is recorded only after its last field, so a half-read event leaves no entry.
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override {
    std::string line = "event";
    for (auto field : event) {
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return e;
      simdjson::ondemand::value v;
      if (auto e = field.value().get(v)) return e;
      JsonValue value;
      if (auto e = ReadJsonValue(v, 2, &value)) return e;
      // The key is copied because its view points into memory the parser owns and reuses.
      line += " " + std::string(key) + "=" + value.ToJson();
    }
    calls.push_back(line);
    return simdjson::SUCCESS;
  }
  void OnEmptyEvent() override { calls.push_back("empty"); }
  std::vector<std::string> calls;

 private:
  bool want_;
};

// With a sink the result's own Events stay empty. The sink sees both a=1 and a=2, whereas the
// parser's own event list keeps only the last of a repeated name. The empty piece causes no call,
// but the null line arrives as OnEmptyEvent.
TEST(ParseResultPageSinkTest, HandsTheEventsOverInOrderWithRepeatedNames) {
  RecordingSink sink(true);
  auto r = Parse("{\"job\":1}\n{\"a\":1,\"a\":2}\n\nnull\n{\"b\":[true]}\n", &sink);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->Events.empty());
  EXPECT_EQ(r->Header.ToJson(), R"({"job":1})");
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"header {\"job\":1}", "event a=1 a=2", "empty", "event b=[true]"}));
}

// A sink can rely on exactly one header call for an accepted page, even an empty one, so it may do
// its setup there.
TEST(ParseResultPageSinkTest, HeaderIsOfferedEvenWithoutEvents) {
  for (std::string body : {""s, "{\"h\":1}"s, "\n"s}) {
    RecordingSink sink(true);
    ASSERT_TRUE(Parse(body, &sink).has_value());
    ASSERT_EQ(sink.calls.size(), 1u) << body;
    EXPECT_TRUE(sink.calls[0].starts_with("header ")) << body;
  }
}

TEST(ParseResultPageSinkTest, DecliningSinkStillChecksEveryLine) {
  RecordingSink sink(false);
  auto ok = Parse("{}\n{\"a\":1}\nnull", &sink);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"header {}"}));
  // A fresh sink, since calls adds up over pages.
  RecordingSink sink2(false);
  auto bad = Parse("{}\n{\"a\":tru}", &sink2);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "failed to parse json at line 2: {\"a\":tru}");
}

TEST(ParseResultPageSinkTest, MalformedEventFailsThePageAfterEarlierEvents) {
  RecordingSink sink(true);
  auto r = Parse("{}\n{\"a\":1}\n{\"a\":1} trailing\n{\"a\":3}", &sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to parse json at line 3: {\"a\":1} trailing");
  // What the sink saw before the failure is void; the line after was not reached.
  ASSERT_GE(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[1], "event a=1");
  for (const auto& call : sink.calls) EXPECT_EQ(call.find("a=3"), std::string::npos);
}

// The event is valid JSON, so the failure comes from the sink's return code alone. The message is
// the same as for a malformed line; the simdjson code does not show in it.
TEST(ParseResultPageSinkTest, SinkErrorFailsThePage) {
  struct FailingSink : PageEventSink {
    bool WantEvents(const JsonValue&) override { return true; }
    simdjson::error_code OnEvent(simdjson::ondemand::object&) override { return simdjson::INCORRECT_TYPE; }
    void OnEmptyEvent() override {}
  } sink;
  auto r = Parse("{}\n{\"a\":1}", &sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to parse json at line 2: {\"a\":1}");
}

TEST(PaddedBodyTest, AppendAndReserveKeepTheBytesAndZeroPadding) {
  PaddedBody body;
  // Reserving changes only the capacity. Three bytes are far fewer than the 3890 appended below,
  // so the buffer has to grow while keeping what it holds.
  body.Reserve(3);
  EXPECT_EQ(body.size(), 0u);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string chunk = std::to_string(i) + ",";
    // Append returns the place for the new bytes, and the caller must fill all of them.
    std::memcpy(body.Append(chunk.size()), chunk.data(), chunk.size());
    expected += chunk;
  }
  EXPECT_EQ(body.view(), expected);
  // The padding must follow the current end, so it has to be renewed as the body grows.
  const char* end = body.view().data() + body.size();
  for (size_t i = 0; i < simdjson::SIMDJSON_PADDING; ++i) ASSERT_EQ(end[i], '\0');
  EXPECT_EQ(PaddedBody("abc").view(), "abc");
  EXPECT_EQ(PaddedBody("").view(), "");
}

}  // namespace
}  // namespace quarlo
