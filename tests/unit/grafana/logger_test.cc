// The structured logger: every entry is one JSON line whose reserved keys are
// strings, whatever the message and values hold. A line the host cannot read
// is logged raw at the wrong level, and a non-string "@message" crashes it.
#include "grafana/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace grafana::log {
namespace {

using namespace std::string_literals;

constexpr int64_t kInstant = 1740823200123456789;  // 2025-03-01T10:00:00.123456789Z

// Checks that `line` is one JSON object on one line, as the host reads it,
// and gives its parsed form's "@message".
std::string CheckLine(const std::string& line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "more than one line";
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_LT(line.size(), 64u * 1024u) << "the host splits longer lines";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto error = parser.parse(line).get(root);
  EXPECT_FALSE(error) << simdjson::error_message(error) << ": " << line.substr(0, 200);
  if (error) return {};
  std::string_view level, message, timestamp;
  EXPECT_FALSE(root["@level"].get(level));
  EXPECT_FALSE(root["@message"].get(message));
  EXPECT_FALSE(root["@timestamp"].get(timestamp));
  static const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
  EXPECT_TRUE(std::regex_match(std::string(timestamp), kTimestamp)) << timestamp;
  return std::string(message);
}

TEST(FormatLineTest, WritesReservedKeysThenFieldsInOrder) {
  std::string line = FormatLine(Level::kInfo, "hello",
                                {{"refId", "A"}, {"n", 3}, {"ok", true}, {"f", 1.5}, {"none", nullptr},
                                 {"err", grafana::Error("boom")}, {"raw", Value::Raw(R"({"a":[1]})")}},
                                kInstant);
  EXPECT_EQ(line,
            R"({"@level":"info","@message":"hello","@timestamp":"2025-03-01T10:00:00.123456Z",)"
            R"("refId":"A","n":3,"ok":true,"f":1.5,"none":null,"err":"boom","raw":{"a":[1]}})"
            "\n");
}

TEST(FormatLineTest, NamesEachLevel) {
  struct {
    Level level;
    const char* name;
  } cases[] = {{Level::kDebug, "debug"}, {Level::kInfo, "info"}, {Level::kWarn, "warn"}, {Level::kError, "error"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(FormatLine(c.level, "m", {}, 0).starts_with("{\"@level\":\""s + c.name + "\",")) << c.name;
  }
}

TEST(FormatLineTest, TimestampHasSixFractionalDigitsInUtc) {
  struct {
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {999, "1970-01-01T00:00:00.000000Z"},
      {1000, "1970-01-01T00:00:00.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1'500'000'000, "1969-12-31T23:59:58.500000Z"},
      {kInstant, "2025-03-01T10:00:00.123456Z"},
      {951782400'000'000'000, "2000-02-29T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    std::string line = FormatLine(Level::kDebug, "m", {}, c.nanos);
    EXPECT_NE(line.find("\"@timestamp\":\""s + c.want + "\""), std::string::npos) << line;
  }
}

TEST(FormatLineTest, HostileTextStaysOneParsableLine) {
  const std::string huge(1 << 20, 'x');
  std::string huge_controls(300'000, '\n');
  const struct {
    std::string message;
    std::string round_trip;  // the message as a JSON reader gets it back
  } cases[] = {
      {"two\nlines", "two\nlines"},
      {"carriage\rreturn", "carriage\rreturn"},
      {"crlf\r\n", "crlf\r\n"},
      {"js line\u2028separator\u2029", "js line\u2028separator\u2029"},
      {"nul\0inside"s, "nul\0inside"s},
      {"bad utf8 \xff\xfe end", "bad utf8 \uFFFD\uFFFD end"},
      {"\"quoted\" and \\backslash\\ and }{", "\"quoted\" and \\backslash\\ and }{"},
      {"\x01\x02\x1b[31mred\x7f", "\x01\x02\x1b[31mred\x7f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string line = FormatLine(Level::kWarn, c.message, {{"value", c.message}}, kInstant);
    EXPECT_EQ(CheckLine(line), c.round_trip);
  }
  // Too long for the host's line buffer: shortened, still one entry.
  for (const std::string& text : {huge, huge_controls}) {
    std::string line = FormatLine(Level::kError, text, {{"a", text}, {"b", Value::Raw("[\"" + text + "\"]")}}, 0);
    std::string message = CheckLine(line);
    EXPECT_TRUE(message.starts_with(text.substr(0, 100)));
    EXPECT_TRUE(message.ends_with("(truncated)"));
  }
}

TEST(FormatLineTest, LongUtf8TextIsCutOnACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "é";
  std::string line = FormatLine(Level::kInfo, text, {}, 0);
  std::string message = CheckLine(line);
  EXPECT_EQ(message.find("\uFFFD"), std::string::npos);
}

TEST(FormatLineTest, FieldsCannotShadowReservedKeys) {
  std::string line = FormatLine(Level::kInfo, "real message",
                                {{"@message", 42}, {"@level", "fatal"}, {"@timestamp", nullptr}}, kInstant);
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(line);
  EXPECT_EQ(std::string_view(root["@message"]), "real message");
  EXPECT_EQ(std::string_view(root["@level"]), "info");
  EXPECT_EQ(std::string_view(root["@timestamp"]), "2025-03-01T10:00:00.123456Z");
  EXPECT_EQ(int64_t(root["_@message"]), 42);
  EXPECT_EQ(std::string_view(root["_@level"]), "fatal");
  EXPECT_TRUE(root["_@timestamp"].is_null());
  // A JSON reader keeps the last of repeated keys: the reserved ones must
  // appear exactly once.
  EXPECT_EQ(line.find("\"@message\""), line.rfind("\"@message\""));
}

TEST(FormatLineTest, NonFiniteNumbersBecomeStrings) {
  std::string line = FormatLine(Level::kInfo, "m",
                                {{"nan", std::nan("")}, {"inf", HUGE_VAL}, {"ninf", -HUGE_VAL}, {"big", 1e21}}, 0);
  CheckLine(line);
  EXPECT_NE(line.find(R"("nan":"NaN","inf":"+Inf","ninf":"-Inf","big":1e+21)"), std::string::npos) << line;
}

TEST(FormatLineTest, RawJsonWithLineBreaksStaysOneLine) {
  std::string line = FormatLine(Level::kDebug, "m", {{"header", Value::Raw("{\n  \"a\": \"x\\ny\"\r\n}")}, {"empty", Value::Raw("")}}, 0);
  CheckLine(line);
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(line);
  EXPECT_EQ(std::string_view(root["header"]["a"]), "x\ny");
  EXPECT_TRUE(root["empty"].is_null());
}

TEST(WriteTest, EachCallDeliversOneWholeLine) {
  testing_support::LogCapture capture;
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) Info("from thread", {{"t", t}, {"i", i}, {"pad", std::string(i * 10, '\n')}});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), size_t{kThreads * kPerThread});
  for (const auto& line : lines) EXPECT_EQ(CheckLine(line), "from thread");
}

TEST(WriteTest, GoesToStderrWhenNoSinkIsInstalled) {
  char path[] = "/tmp/logger_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fd, STDERR_FILENO), 0);
  Error("first\nentry", {{"k", "v"}});
  Debug("second");
  dup2(saved, STDERR_FILENO);
  close(saved);

  std::string text;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);

  size_t cut = text.find('\n');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(CheckLine(text.substr(0, cut + 1)), "first\nentry");
  EXPECT_EQ(CheckLine(text.substr(cut + 1)), "second");
}

TEST(ScopedSinkTest, RestoresThePreviousSink) {
  testing_support::LogCapture outer;
  {
    testing_support::LogCapture inner;
    Info("to inner");
    EXPECT_EQ(inner.Lines().size(), 1u);
  }
  Info("to outer");
  ASSERT_EQ(outer.Lines().size(), 1u);
  EXPECT_EQ(CheckLine(outer.Lines()[0]), "to outer");
}

}  // namespace
}  // namespace grafana::log
