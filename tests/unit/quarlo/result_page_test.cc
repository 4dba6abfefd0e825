// Reading a result page: splitting at LF, empty and blank pieces, the header
// and event lines, failures naming the line, the event sink, and reading a
// page in chunks of any size as it arrives.
#include "quarlo/result_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grafana/frame.h"
#include "quarlo/frame_builder.h"
#include "quarlo/page_header.h"
#include "quarlo_testing/plain_page.h"

namespace quarlo {

// What the tests look at inside a PageReader.
class PageReaderTestPeer {
 public:
  // Bytes of the reader's own line buffer: about the longest line it had to
  // copy, whatever the page's size.
  static size_t BufferBytes(const PageReader& reader) { return reader.carry_.size(); }
};

namespace {

using namespace std::string_literals;
using quarlo_testing::EventCollector;
using quarlo_testing::ParsedPage;

// The padded copy is a temporary that is gone when this returns, so the returned page must not
// point into it. With a sink, the events go there and the page's own list stays empty.
grafana::Result<ParsedPage> Parse(std::string_view body, PageEventSink* sink = nullptr) {
  return quarlo_testing::ParseResultPage(PaddedBody(body), sink);
}

// Events as compact JSON, for comparison.
std::vector<std::string> EventsJson(const ParsedPage& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Events) out.push_back(e.ToJson());
  return out;
}

// The header and events hold the text ToJson gives, not the input. Members come out sorted by name
// there, so a header sent with "job" first is expected with "isFinished" first.
struct AcceptedPage {
  std::string name;
  std::string body;
  std::string header;
  std::vector<std::string> events;
};

// The first piece is the header even when it is empty, so a page that starts with LF has header {}
// and its next line is already an event. Later empty pieces are skipped, but a null line counts as
// an event without members. An integer past 64 bits is read as a double:
// 123456789012345678901234567890 gives 1.2345678901234568e+29. ChunkingPages reuses this list, so
// a case added here is also read in chunks.
const std::vector<AcceptedPage>& AcceptedPages() {
  static const std::vector<AcceptedPage> pages = {
      {"header and two events ending in LF", "{\"job\":1}\n{\"e\":1}\n{\"e\":2}\n", R"({"job":1})", {R"({"e":1})", R"({"e":2})"}},
      {"empty line between", "{\"job\":1}\n\n{\"e\":1}", R"({"job":1})", {R"({"e":1})"}},
      {"starts with LF", "\n{\"e\":1}\n{\"e\":2}", "{}", {R"({"e":1})", R"({"e":2})"}},
      {"empty body", "", "{}", {}},
      {"only LFs", "\n\n\n", "{}", {}},
      {"CR LF line ends", "{\"job\":1}\r\n{\"e\":1}\r\n", R"({"job":1})", {R"({"e":1})"}},
      {"header only, no LF", R"({"job":{"id":"j"}})", R"({"job":{"id":"j"}})", {}},
      {"header members the job loop does not read are dropped",
       R"({"warnings":[{"w":1}],"job":{"id":"j","type":"x","status":"done"},"isFinished":true})" "\n{\"e\":1}",
       R"({"isFinished":true,"job":{"id":"j","status":"done"}})", {R"({"e":1})"}},
      {"null header", "null\n{\"e\":1}", "{}", {R"({"e":1})"}},
      {"null event", "{}\nnull\n", "{}", {"{}"}},
      {"null lines with white space", "null \r\n{}\n\tnull\r\nnull ", "{}", {"{}", "{}", "{}"}},
      {"white space around objects", " \t{\"job\":1} \t\r\n  {\"e\":1}\t", R"({"job":1})", {R"({"e":1})"}},
      {"repeated member keeps last", "{}\n{\"a\":1,\"a\":2}", "{}", {R"({"a":2})"}},
      {"integer past 64 bits", "{}\n{\"n\":123456789012345678901234567890}", "{}",
       {R"({"n":1.2345678901234568e+29})"}},
      {"nested values", "{}\n{\"o\":{\"a\":[1,{\"b\":null}]},\"s\":\"x\"}", "{}",
       {R"({"o":{"a":[1,{"b":null}]},"s":"x"})"}},
      // Read as Go's decoder reads them: U+FFFD for what is not text.
      {"invalid UTF-8", "{\"job\":\"\xfe\"}\n{\"s\":\"a\xff\xc3\"}", "{\"job\":\"\xef\xbf\xbd\"}",
       {"{\"s\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}"}},
      {"lone surrogate escapes", "{}\n{\"s\":\"a\\ud800b\\udc00\",\"t\":\"\\ud800\\u0041\\ud83d\\ude00\"}", "{}",
       {"{\"s\":\"a\xef\xbf\xbd" "b\xef\xbf\xbd\",\"t\":\"\xef\xbf\xbd" "A\xf0\x9f\x98\x80\"}"}},
  };
  return pages;
}

struct RejectedPage {
  std::string name;
  std::string body;
  std::string want;
};

const std::vector<RejectedPage>& RejectedPages() {
  static const std::vector<RejectedPage> pages = {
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
      {"unescaped control character", "{}\n{\"s\":\"a\tb\"}", "failed to parse json at line 2: {\"s\":\"a\tb\"}"},
      {"bad header ends the page before events", "nope\n{}", "failed to parse json at line 1: nope"},
  };
  return pages;
}

TEST(ParseResultPageTest, AcceptedPages) {
  for (const auto& c : AcceptedPages()) {
    auto r = Parse(c.body);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    // A null or missing header has to arrive as an empty object, so that its members can be looked
    // up without a check for null.
    EXPECT_TRUE(r->Header.is_object()) << c.name;
    EXPECT_EQ(r->Header.ToJson(), c.header) << c.name;
    EXPECT_EQ(EventsJson(*r), c.events) << c.name;
  }
}

TEST(ParseResultPageTest, RejectedPagesNameTheLineAndCarryItsText) {
  for (const auto& c : RejectedPages()) {
    auto r = Parse(c.body);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

// The line is well-formed JSON, so its depth is what makes it fail. It is 5000 * 5 + 1 + 5000 =
// 30001 bytes long and is quoted cut short, which is why just the start of the message is
// compared.
TEST(ParseResultPageTest, DeepNestingFailsItsLine) {
  std::string deep = "{}\n";
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(5000, '}');
  auto r = Parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to parse json at line 2: {\"a\":{")) << r.error().message();
}

TEST(ParseResultPageTest, ManyLinesKeepTheirOrder) {
  std::string body = "{\"job\":true}\n";
  for (int i = 0; i < 10000; ++i) body += "{\"i\":" + std::to_string(i) + ",\"s\":\"x\"}\n";
  auto r = Parse(body);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Events.size(), 10000u);
  // Every 999th event is checked, from 0 to 9990, so a swap or loss anywhere before a sampled
  // event that shifts the rest shows up.
  for (int i = 0; i < 10000; i += 999) EXPECT_EQ(r->Events[i].Find("i")->as_number(), i);
}

// Records what the parser hands over.
class RecordingSink : public PageEventSink {
 public:
  explicit RecordingSink(bool want) : want_(want) {}
  // The answer decides whether OnEvent and OnEmptyEvent are called for the page. The call is
  // recorded in both cases, so tests can see that the header was offered.
  bool WantEvents(const JsonValue& header) override {
    calls.push_back("header " + header.ToJson());
    return want_;
  }
  // Fields are taken one by one as they stand in the line, so repeated names are all recorded. An
  // error returns before the line is added to calls, which keeps a half-read event out of the
  // record.
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override {
    std::string line = "event";
    for (auto field : event) {
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return e;
      simdjson::ondemand::value v;
      if (auto e = field.value().get(v)) return e;
      JsonValue value;
      if (auto e = ReadJsonValue(v, 2, &value)) return e;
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

// A sink gets both values of a repeated name, where the collecting reader keeps the last one. The
// empty line causes no call, while null causes OnEmptyEvent.
TEST(ParseResultPageSinkTest, HandsTheEventsOverInOrderWithRepeatedNames) {
  RecordingSink sink(true);
  auto r = Parse("{\"job\":1}\n{\"a\":1,\"a\":2}\n\nnull\n{\"b\":[true]}\n", &sink);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->Events.empty());
  EXPECT_EQ(r->Header.ToJson(), R"({"job":1})");
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"header {\"job\":1}", "event a=1 a=2", "empty", "event b=[true]"}));
}

// An empty body, a header without LF and a lone LF must all lead to exactly one WantEvents call,
// so a sink can rely on seeing a header.
TEST(ParseResultPageSinkTest, HeaderIsOfferedEvenWithoutEvents) {
  for (std::string body : {""s, "{\"job\":1}"s, "\n"s}) {
    RecordingSink sink(true);
    ASSERT_TRUE(Parse(body, &sink).has_value());
    ASSERT_EQ(sink.calls.size(), 1u) << body;
    EXPECT_TRUE(sink.calls[0].starts_with("header ")) << body;
  }
}

// Returning false from WantEvents stops the event calls, not the reading: null is passed over
// silently, but "tru" still fails the page with its line number.
TEST(ParseResultPageSinkTest, DecliningSinkStillChecksEveryLine) {
  RecordingSink sink(false);
  auto ok = Parse("{}\n{\"a\":1}\nnull", &sink);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"header {}"}));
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

// The line itself is well-formed. An error code from the sink is reported in the same words as a
// parse failure, and the code itself does not appear in the message.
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

// ---- PageReader: the page as it arrives, in pieces of any size ----

enum class Bytes {
  kOwnBuffers,   // each chunk in an allocation of its size, nothing readable past it
  kPaddedSlices  // slices of one PaddedBody, the rest of it readable
};

// Without a sink, the events are collected as Parse collects them.
grafana::Result<ParsedPage> ReadInChunks(std::string_view page, size_t chunk, Bytes bytes, PageEventSink* sink) {
  const PaddedBody whole(page);
  EventCollector collector;
  // A caller's sink leaves the collector empty, so the returned page then has no events, just as
  // with Parse.
  PageReader reader(sink != nullptr ? sink : &collector);
  // chunk must not be 0, or the loop would not advance; Outcome uses 0 for the whole-body path and
  // never passes it here. SIZE_MAX works: the first step takes the whole page, and at then becomes
  // SIZE_MAX, which ends the loop.
  for (size_t at = 0; at < page.size(); at += chunk) {
    const size_t n = std::min(chunk, page.size() - at);
    if (bytes == Bytes::kOwnBuffers) {
      // The buffer is freed at the end of the step, so the reader has to copy an unfinished line
      // before Feed returns.
      auto own = std::make_unique<char[]>(n);
      std::memcpy(own.get(), page.data() + at, n);
      reader.Feed(own.get(), n);
    } else {
      // The third argument says how many bytes after the chunk may be read: the rest of the page
      // and the padding. For a page of 100 bytes and a first chunk of 64 that is 36 plus the
      // padding.
      reader.Feed(whole.view().data() + at, n, page.size() - at - n + simdjson::SIMDJSON_PADDING);
    }
  }
  auto read = reader.Finish();
  if (!read) return grafana::Fail(std::move(read.error()));
  return ParsedPage{std::move(read->Header), std::move(collector.events())};
}

// A frame's columns as text, a cell per row.
std::string FrameText(const grafana::Frame& frame) {
  std::string out;
  for (const grafana::Field& f : frame.fields()) {
    out += f.name() + ":";
    for (size_t row = 0; row < f.size(); ++row) {
      out += ' ';
      // Nulls are written before the typed getters are reached, so a getter is never asked for a
      // missing value.
      if (f.IsNull(row)) {
        out += "null";
        continue;
      }
      switch (f.type()) {
        case grafana::FieldType::kBool: out += f.GetBool(row) ? "true" : "false"; break;
        case grafana::FieldType::kFloat64: {
          char buf[32];
          // to_chars gives the shortest text that reads back as the same double, so 1.0 prints as
          // "1", and 32 bytes are enough for it.
          out.append(buf, std::to_chars(buf, buf + sizeof buf, f.GetFloat64(row)).ptr);
          break;
        }
        // The "t" keeps a time from looking like a number, as the quotes do for strings, so a
        // column of the wrong type changes the text.
        case grafana::FieldType::kTime: out += "t" + std::to_string(f.GetTime(row)); break;
        case grafana::FieldType::kString: out += "\"" + std::string(f.GetString(row)) + "\""; break;
      }
    }
    out += '\n';
  }
  return out;
}

enum class Form { kPlain, kTakingSink, kDecliningSink, kFrameBuilder };

// Reads `page` whole (chunk 0) or in chunks; the verdict with its texts, then
// what the sink saw or the frame built.
std::string Outcome(std::string_view page, Form form, size_t chunk, Bytes bytes = Bytes::kOwnBuffers) {
  // The sinks sit in optionals so that just the one the form needs is built, and its address stays
  // good until the function returns.
  std::optional<RecordingSink> recording;
  // The frame is declared before the builder that is given its address, so it is destroyed after
  // it.
  grafana::Frame frame("results", "A");
  std::optional<FrameBuilder> builder;
  PageEventSink* sink = nullptr;
  if (form == Form::kTakingSink || form == Form::kDecliningSink) {
    sink = &recording.emplace(form == Form::kTakingSink);
  } else if (form == Form::kFrameBuilder) {
    sink = &builder.emplace(&frame, "test");
  }
  auto r = chunk == 0 ? Parse(page, sink) : ReadInChunks(page, chunk, bytes, sink);
  std::string out;
  if (r) {
    out = "header " + r->Header.ToJson() + "\n";
    for (const std::string& e : EventsJson(*r)) out += "event " + e + "\n";
    out += FrameText(frame);
  } else {
    // On failure the header, events and frame are left out, since what was built before a failure
    // is void.
    out = "error " + r.error().message() + "\n";
  }
  // The calls are added after a failure as well. Two readings of a bad page are therefore equal
  // only if the sink saw the same calls before the error.
  if (recording) {
    for (const std::string& call : recording->calls) out += "sink " + call + "\n";
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ChunkingPages() {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& c : AcceptedPages()) pages.emplace_back(c.name, c.body);
  for (const auto& c : RejectedPages()) pages.emplace_back(c.name, c.body);
  // Longer than 4096, the largest chunk size below SIZE_MAX, so these lines span several chunks at
  // each of the smaller sizes.
  const std::string long_text(10000, 'x');
  pages.emplace_back("lines longer than a chunk",
                     "{\"job\":\"" + long_text + "\"}\n{\"s\":\"" + long_text + "\",\"n\":1}\n{\"n\":2}\n");
  pages.emplace_back("header longer than a chunk, no LF", "{\"job\":\"" + long_text + "\"}");
  // The long line starts with the same bytes as the short one. If the short line were parsed with
  // old bytes left behind it in the buffer, "tru" could be completed to "true" and the error
  // missed.
  pages.emplace_back("short bad line after a long one like it",
                     "{}\n{\"b\":true,\"s\":\"" + long_text + "\"}\n{\"b\":tru\n{}");
  pages.emplace_back("failure in the last line", "{}\n{\"a\":1}\n{\"a\":1}\n[2]\n");
  pages.emplace_back("failure in the last line without LF", "{}\n{\"a\":1}\n{\"a\":");
  pages.emplace_back("lines after a failure", "{}\n{\"a\":1}\n{\"a\":1} trailing\n{\"a\":3}\n{\"a\":4}");
  pages.emplace_back("CR LF and empty lines", "{\"job\":1}\r\n\n{\"e\":1}\r\n\n\nnull\r\n{\"e\":\"\\n\"}\r\n\n");
  pages.emplace_back("null header with LF", "null\n\n{\"e\":1}\n");
  std::string deep = "{}\n";
  for (int i = 0; i < 3000; ++i) deep += "{\"a\":";
  pages.emplace_back("deep nesting", deep + "1" + std::string(3000, '}') + "\n{}");
  // Line lengths around simdjson's padding and the small chunk sizes, so
  // that line ends fall everywhere relative to chunk ends.
  std::string varied = "{\"job\":{\"id\":\"j\"}}\n";
  for (int i = 0; i < 150; ++i) {
    varied += "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 80, 'a' + i % 26) + "\"}";
    varied += i % 7 == 0 ? "\r\n" : i % 11 == 0 ? "\n\n" : "\n";
  }
  // The last line is number 149, a multiple of neither 7 nor 11, so it ends in a single LF and
  // dropping one byte leaves it without a line end.
  pages.emplace_back("varied line lengths, no LF at the end", varied.substr(0, varied.size() - 1));
  return pages;
}

// The whole-body result is the reference, so this test shows that chunking changes nothing, not
// that the result is right; the tests above do that. Each page and form is read 16 times: eight
// chunk sizes, in both kinds of buffer.
TEST(PageReaderTest, AnyChunkingGivesTheWholeBodysOutcome) {
  const size_t chunks[] = {1, 2, 7, 63, 64, 65, 4096, SIZE_MAX};
  for (const auto& [name, page] : ChunkingPages()) {
    for (Form form : {Form::kPlain, Form::kTakingSink, Form::kDecliningSink, Form::kFrameBuilder}) {
      const std::string want = Outcome(page, form, 0);
      for (size_t chunk : chunks) {
        for (Bytes bytes : {Bytes::kOwnBuffers, Bytes::kPaddedSlices}) {
          EXPECT_EQ(Outcome(page, form, chunk, bytes), want)
              << name << ", form " << static_cast<int>(form) << ", chunks of " << chunk
              << (bytes == Bytes::kOwnBuffers ? " in own buffers" : " of a padded body");
        }
      }
    }
  }
}

// Counts the events without keeping them.
struct CountingSink : PageEventSink {
  bool WantEvents(const JsonValue&) override { return true; }
  // The object is read to its end because simdjson's on-demand parser finds errors in a value when
  // that value is read. Counting without reading would let bad events through.
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override {
    JsonValue v;
    if (auto e = ReadJsonObject(event, 1, &v)) return e;
    ++events;
    return simdjson::SUCCESS;
  }
  void OnEmptyEvent() override { ++events; }
  int events = 0;
};

TEST(PageReaderTest, HoldsAboutOneLineNotThePage) {
  // Some 4 MB of 500-byte lines in chunks as curl hands them over.
  const std::string line = "{\"s\":\"" + std::string(490, 'x') + "\"}\n";
  std::string page = "{\"job\":1}\n";
  for (int i = 0; i < 8000; ++i) page += line;
  CountingSink sink;
  PageReader reader(&sink);
  // A line is 499 bytes, so a chunk holds about 32 of them and usually ends inside one. That
  // leftover part is what the reader has to keep.
  constexpr size_t kChunk = 16 * 1024;
  for (size_t at = 0; at < page.size(); at += kChunk) reader.Feed(page.data() + at, std::min(kChunk, page.size() - at));
  auto r = reader.Finish();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(sink.events, 8000);
  // Two padded lines leave room for a buffer that grows in steps, yet stay far below one chunk, so
  // keeping whole chunks would fail here.
  EXPECT_LE(PageReaderTestPeer::BufferBytes(reader), 2 * (line.size() + simdjson::SIMDJSON_PADDING));
}

TEST(PaddedBodyTest, AppendAndReserveKeepTheBytesAndZeroPadding) {
  PaddedBody body;
  // Reserve makes room without changing the size. Three bytes are too few for the 3890 appended
  // below, so the body also has to grow and keep what it holds.
  body.Reserve(3);
  EXPECT_EQ(body.size(), 0u);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string chunk = std::to_string(i) + ",";
    // Append enlarges the body and returns where the new bytes go; the caller has to fill them.
    // The pointer is used at once, since a later Append may move the storage.
    std::memcpy(body.Append(chunk.size()), chunk.data(), chunk.size());
    expected += chunk;
  }
  EXPECT_EQ(body.view(), expected);
  // The bytes after the end belong to the body's own padding, so they may be read, and they must
  // be zero after any number of appends.
  const char* end = body.view().data() + body.size();
  for (size_t i = 0; i < simdjson::SIMDJSON_PADDING; ++i) ASSERT_EQ(end[i], '\0');
  EXPECT_EQ(PaddedBody("abc").view(), "abc");
  EXPECT_EQ(PaddedBody("").view(), "");
}

// ---- bounds: what a service sends beyond what was asked for is not held ----

TEST(PageReaderTest, StopsAtTheEventsAskedFor) {
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
    EventCollector collector;
    // The 2 bounds the events. The null line counts as the second one and the empty line does not,
    // so reading stops after null.
    PageReader reader(&collector, 2);
    const std::string page = "{\"job\":1}\n{\"e\":1}\n\nnull\n{\"e\":3}\n{\"e\":4}\nnot even JSON";
    size_t fed = 0;
    bool wants_more = true;
    while (wants_more && fed < page.size()) {
      const size_t n = std::min(chunk, page.size() - fed);
      wants_more = reader.Feed(page.data() + fed, n);
      fed += n;
    }
    EXPECT_FALSE(wants_more) << chunk;
    // Once stopped, the reader keeps refusing: this well-formed event is not taken, and Finish
    // still succeeds.
    EXPECT_FALSE(reader.Feed("{\"e\":5}\n", 8)) << chunk;
    auto r = reader.Finish();
    ASSERT_TRUE(r.has_value()) << chunk << ": " << r.error().message();
    EXPECT_EQ(EventsJson(ParsedPage{r->Header, collector.events()}), (std::vector<std::string>{R"({"e":1})", "{}"}))
        << chunk;
    // Nothing past the second event was looked at, not even the bad line.
    EXPECT_LE(fed, page.find("{\"e\":3}") + chunk) << chunk;
  }
}

TEST(PageReaderTest, LineLongerThanTheBoundFailsAndStopsTheRead) {
  CountingSink sink;
  PageReader reader(&sink);
  ASSERT_TRUE(reader.Feed("{}\n{\"s\":\"", 9));
  const std::string mib(1 << 20, 'a');
  size_t fed = 0;
  while (reader.Feed(mib.data(), mib.size())) {
    fed += mib.size();
    // A refused chunk is not added to fed, so going past this bound means the reader accepted more
    // than a line may hold. Without the check a reader that never refused would loop for ever.
    ASSERT_LE(fed, kMaxLineBytes + mib.size()) << "the reader never stopped";
  }
  EXPECT_LE(PageReaderTestPeer::BufferBytes(reader), 2 * kMaxLineBytes);
  auto r = reader.Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to parse json at line 2: the line is longer than 64 MiB");
}

// The header line is bounded far below the event lines, whether it comes in
// pieces or whole; a line within the bound holding a large extra member
// passes, and only its kept members stay.
TEST(PageReaderTest, HeaderLineLongerThanItsBoundFailsEarly) {
  const std::string kib(1024, '0');
  // Each array item takes 1027 bytes: 1024 digits, two quotes and a comma. 1100 of them make
  // 1129700 bytes, above the 1048576 of 1 MiB, while 900 make 924300 and stay below it.
  auto header_of = [&](size_t kibs) {
    std::string line = R"({"padding":[)";
    for (size_t i = 0; i < kibs; ++i) line += "\"" + kib + "\",";
    return line + R"("end"],"job":{"id":"j","status":"completed"},"isFinished":true,"totalEventCount":1})";
  };
  const std::string too_long = header_of(1100) + "\n{\"e\":1}\n";
  const std::string within = header_of(900) + "\n{\"e\":1}\n";
  const std::string want = "failed to parse json at line 1: the header line is longer than 1 MiB";
  // The last size hands over the whole page at once. The header's LF is then already there, and
  // the bound must hold for a finished line too.
  for (size_t chunk : {size_t{4096}, size_t{65536}, too_long.size()}) {
    CountingSink sink;
    PageReader reader(&sink);
    size_t fed = 0;
    // fed grows after an accepted chunk only. With the page in one chunk it stays 0, so the check
    // after the loop holds for that size as well.
    while (fed < too_long.size() && reader.Feed(too_long.data() + fed, std::min(chunk, too_long.size() - fed))) {
      fed += chunk;
    }
    EXPECT_LT(fed, too_long.size()) << "the reader took the whole line; chunk " << chunk;
    EXPECT_LE(PageReaderTestPeer::BufferBytes(reader), 2 * kMaxHeaderLineBytes + 2 * chunk) << chunk;
    auto r = reader.Finish();
    ASSERT_FALSE(r.has_value()) << chunk;
    EXPECT_EQ(r.error().message(), want) << chunk;
    // The failure is put down to the service that sent the page and not to the plugin.
    EXPECT_EQ(r.error().source(), grafana::ErrorSource::kDownstream);
  }
  auto whole = Parse(too_long);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message(), want);

  auto ok = Parse(within);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // The large "padding" member is gone from the header, although its line was accepted.
  EXPECT_EQ(ok->Header.ToJson(), R"({"isFinished":true,"job":{"id":"j","status":"completed"},"totalEventCount":1})");
  EXPECT_EQ(EventsJson(*ok), std::vector<std::string>{R"({"e":1})"});
}

// A failing line is quoted without the secrets the reader was given, even
// where the 4 KiB cut falls inside one.
TEST(PageReaderTest, FailureQuotesTheLineWithoutSecrets) {
  Redactor secrets;
  secrets.Add("hunter22-secret");
  // The bracket and 4090 letters fill 4091 bytes, so the 15-byte secret runs across the cut at
  // 4096. Cutting before redacting would leave its first five letters, "hunte", in the message.
  // Redacting first puts "xxxxx" in exactly those five places.
  const std::string line = "[" + std::string(4090, 'a') + "hunter22-secret" + std::string(100, 'b');
  CountingSink sink;
  PageReader reader(&sink, 0, &secrets);
  const std::string page = "{}\n" + line + "\n";
  reader.Feed(page.data(), page.size());
  auto r = reader.Finish();
  ASSERT_FALSE(r.has_value());
  // The byte count is that of the line as received, 4206, not of the redacted text.
  EXPECT_EQ(r.error().message(), "failed to parse json at line 2: [" + std::string(4090, 'a') + "xxxxx... (" +
                                     std::to_string(line.size()) + " bytes)");
}

TEST(PageReaderTest, RepairedEventReplacesWhatItsFirstReadingStored) {
  // The number and the text land in existing columns before the lone
  // surrogate is met; the repaired event must not add them twice.
  const std::string page = "{}\n{\"n\":1,\"s\":\"x\"}\n{\"n\":2,\"s\":\"y\",\"t\":\"\\ud800\"}\n{\"n\":3}\n";
  grafana::Frame frame("results", "A");
  FrameBuilder builder(&frame, "test");
  auto r = Parse(page, &builder);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Fields absent from an event are filled with nulls up to the event count, as s is for the
  // third. If the repaired event had been stored twice, n would read 1 2 2 3.
  PadFieldsToEventCount(frame, builder.events_collected());
  EXPECT_EQ(FrameText(frame), "n: 1 2 3\ns: \"x\" \"y\" null\nt: null \"\xef\xbf\xbd\" null\n");
}

// Cells are events times fields, so a new field costs a cell for the earlier events as well. In
// the first case the counts go 1, 4, 9, 16, and the fourth event passes 12. The text case adds 5
// and 6 bytes and passes 10. The null event adds a row, making 3 cells where 2 are allowed.
TEST(PageReaderTest, FrameBudgetFailsThePageWithItsReason) {
  struct Case {
    std::string name;
    FrameBudget budget;
    std::string page;
    std::string want;
  } cases[] = {
      {"too many cells", {.cells = 12, .text_bytes = 1000}, "{}\n{\"a\":1}\n{\"b\":1}\n{\"c\":1}\n{\"d\":1}\n",
       "the results are too large: more than 12 cells (events times fields), since the events carry too many "
       "different fields. Narrow the search or the time range"},
      {"one event with too many fields", {.cells = 3, .text_bytes = 1000}, "{}\n{\"a\":1,\"b\":2,\"c\":3,\"d\":4}\n",
       "the results are too large: more than 3 cells (events times fields), since the events carry too many "
       "different fields. Narrow the search or the time range"},
      {"too much text", {.cells = 1000, .text_bytes = 10}, "{}\n{\"s\":\"12345\"}\n{\"s\":\"678901\"}\n",
       "the results are too large: more than 10 bytes of text. Narrow the search or the time range"},
      {"an empty event past the cells", {.cells = 2, .text_bytes = 1000}, "{}\n{\"a\":1}\n{\"a\":1}\nnull\n",
       "the results are too large: more than 2 cells (events times fields), since the events carry too many "
       "different fields. Narrow the search or the time range"},
  };
  for (const Case& c : cases) {
    grafana::Frame frame("results", "A");
    FrameBuilder builder(&frame, "test", {}, c.budget);
    PageReader reader(&builder);
    EXPECT_FALSE(reader.Feed(c.page.data(), c.page.size())) << c.name << ": the read must stop";
    auto r = reader.Finish();
    ASSERT_FALSE(r.has_value()) << c.name;
    // The budget's reason is the whole message, without the "failed to parse json at line" start,
    // because the line itself is well-formed.
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // Within the budget, the same pages read.
  grafana::Frame frame("results", "A");
  // The text adds up to 5 + 6 = 11 bytes, so reaching a bound exactly is allowed. Two events with
  // the fields a, s and b make 6 cells of the 16.
  FrameBuilder builder(&frame, "test", {}, {.cells = 16, .text_bytes = 11});
  EXPECT_TRUE(Parse("{}\n{\"a\":1,\"s\":\"12345\"}\n{\"b\":1,\"s\":\"678901\"}\n", &builder).has_value());
}

}  // namespace
}  // namespace quarlo
