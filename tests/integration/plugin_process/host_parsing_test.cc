// The test host's readers of what a plugin prints: stderr log lines (the
// strict check the other tests rely on), the handshake line, and the time
// expressions of request files. Each must judge as a go-plugin host does,
// or the plugin-process tests would pass lines Grafana chokes on.
#include <gmock/gmock.h>

#include "frame_json.h"
#include "frame_table.h"
#include "grafana/arrow_writer.h"
#include "handshake.h"
#include "log_line.h"
#include "request_file.h"

namespace plugin_host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

struct LineCase {
  const char* name;
  const char* line;
  // Whether the line was taken as a log entry. This is not the same as well_formed: an entry
  // without a message is structured but still has a problem.
  bool structured;
  LogLevel level;
  // Null when the line is not an entry; the message must then be the line itself.
  const char* message;
  bool well_formed;
  // Set for members of the wrong JSON type: a number as message or level, or an object as
  // timestamp. A string that merely cannot be used, such as the level "warning", does not set it.
  bool crashes_host;
};

// The timestamp cases fix the format: exactly six fraction digits, a zone (Z or an offset) and a
// real date, so 2024-02-29 passes and 2023-02-29 does not. Lines that are no entries get level
// debug, unless a tag such as [WARN] gives another.
TEST(LogLineTest, JudgesLinesAsGoPluginDoes) {
  const LineCase cases[] = {
      {"full entry", R"({"@level":"info","@message":"started","@timestamp":"2025-03-01T10:00:00.123456Z","k":"v"})",
       true, LogLevel::kInfo, "started", true, false},
      {"zone offset", R"({"@level":"warn","@message":"m","@timestamp":"2024-02-29T23:59:59.000000+05:30"})", true,
       LogLevel::kWarn, "m", true, false},
      {"no timestamp", R"({"@level":"debug","@message":"m"})", true, LogLevel::kDebug, "m", true, false},
      {"level case and blanks", R"({"@level":" ERROR ","@message":"m"})", true, LogLevel::kError, "m", true, false},
      {"trace", R"({"@level":"trace","@message":"m"})", true, LogLevel::kTrace, "m", true, false},
      {"last of repeated members", R"({"@level":"info","@message":"a","@message":"b"})", true, LogLevel::kInfo, "b",
       true, false},
      {"no message", R"({"@level":"info"})", true, LogLevel::kInfo, "", false, false},
      {"millisecond timestamp", R"({"@level":"info","@message":"m","@timestamp":"2025-03-01T10:00:00.123Z"})", false,
       LogLevel::kDebug, nullptr, false, false},
      {"seven digits", R"({"@level":"info","@message":"m","@timestamp":"2025-03-01T10:00:00.1234567Z"})", false,
       LogLevel::kDebug, nullptr, false, false},
      {"no zone", R"({"@level":"info","@message":"m","@timestamp":"2025-03-01T10:00:00.123456"})", false,
       LogLevel::kDebug, nullptr, false, false},
      {"impossible date", R"({"@level":"info","@message":"m","@timestamp":"2023-02-29T10:00:00.123456Z"})", false,
       LogLevel::kDebug, nullptr, false, false},
      {"unknown level", R"({"@level":"warning","@message":"m"})", false, LogLevel::kDebug, nullptr, false, false},
      {"no level", R"({"@message":"m"})", false, LogLevel::kDebug, nullptr, false, false},
      {"number message", R"({"@level":"info","@message":42})", false, LogLevel::kDebug, nullptr, false, true},
      {"number level", R"({"@level":1,"@message":"m"})", false, LogLevel::kDebug, nullptr, false, true},
      {"object timestamp", R"({"@level":"info","@message":"m","@timestamp":{}})", false, LogLevel::kDebug, nullptr,
       false, true},
      {"plain text", "listening on 127.0.0.1", false, LogLevel::kDebug, nullptr, false, false},
      {"tagged text", "[WARN] disk almost full", false, LogLevel::kWarn, nullptr, false, false},
      {"array", R"([{"@level":"info","@message":"m"}])", false, LogLevel::kDebug, nullptr, false, false},
      {"trailing text", R"({"@level":"info","@message":"m"} x)", false, LogLevel::kDebug, nullptr, false, false},
      {"empty", "", false, LogLevel::kDebug, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLine l = ParseLogLine(c.line);
    EXPECT_EQ(l.structured, c.structured);
    EXPECT_EQ(l.level, c.level);
    EXPECT_EQ(l.message, c.message ? std::string(c.message) : std::string(c.line));
    // problem holds the reason a line is not well formed, and is empty for a good one.
    EXPECT_EQ(l.problem.empty(), c.well_formed) << l.problem;
    EXPECT_EQ(l.crashes_host, c.crashes_host);
    EXPECT_EQ(l.raw, c.line);
  }
}

TEST(LogLineTest, KeepsOtherMembersInOrderAndFormatsThemOnOneLine) {
  LogLine l = ParseLogLine(
      R"({"@level":"info","@message":"two\nlines","n":1.5,"s":"a b","o":{"x":[1,"y"]},"@timestamp":"2025-01-01T00:00:00.000000Z"})");
  ASSERT_TRUE(l.problem.empty()) << l.problem;
  // The three @ members are taken out and the rest keep their order. Strings lose their quotes,
  // while other values stay as compact JSON text.
  EXPECT_THAT(l.fields, ElementsAre(Pair("n", "1.5"), Pair("s", "a b"), Pair("o", R"({"x":[1,"y"]})")));
  EXPECT_EQ(l.timestamp, "2025-01-01T00:00:00.000000Z");
  // The line break in the message is printed as a backslash and an n, so one entry stays on one
  // line. Values with blanks or quotes are quoted and escaped; 1.5 stays bare.
  EXPECT_EQ(FormatLogLine(l), R"([plugin] INFO two\nlines n=1.5 s="a b" o="{\"x\":[1,\"y\"]}")");
}

TEST(LogStreamTest, SplitsLongLinesAndRaisesPlainLinesAfterAPanic) {
  // The stream remembers that it has seen a panic, so the order of the Next calls below is part of
  // the test.
  LogStream stream;
  auto before = stream.Next("plain before");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].level, LogLevel::kDebug);
  EXPECT_EQ(stream.Next("panic: index out of range")[0].level, LogLevel::kError);
  // An ordinary plain line, which would be debug without the panic line before it.
  EXPECT_EQ(stream.Next("goroutine 1 [running]:")[0].level, LogLevel::kError);
  // Structured entries state their own level and keep it even after a panic.
  EXPECT_EQ(stream.Next(R"({"@level":"info","@message":"m"})")[0].level, LogLevel::kInfo);

  // The JSON around the message adds 31 bytes (29 before, 2 after), so the line is just over
  // kMaxLine and splits into a full piece and a short one.
  std::string longline = R"({"@level":"info","@message":")" + std::string(LogStream::kMaxLine, 'x') + R"("})";
  auto pieces = stream.Next(longline);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].raw.size(), LogStream::kMaxLine);
  EXPECT_EQ(pieces[0].raw + pieces[1].raw, longline);
  // Neither piece is complete JSON on its own, so both must be reported as problems.
  for (const auto& p : pieces) EXPECT_FALSE(p.problem.empty());
}

TEST(HandshakeTest, AcceptsWhatGoPluginHostsAccept) {
  struct Case {
    const char* line;
    const char* network;
    const char* address;
    // Counts the fields between the bars. A bar at the end adds an empty one: "1|2|unix|/s|grpc|"
    // has 6 and the same line without the last bar has 5.
    size_t fields;
  } cases[] = {
      {"1|2|unix|/tmp/plugin1/plugin.sock|grpc|", "unix", "/tmp/plugin1/plugin.sock", 6},
      {"1|2|tcp|127.0.0.1:10001|grpc", "tcp", "127.0.0.1:10001", 5},
      {"  1|2|unix|/s|grpc|\r\n", "unix", "/s", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto h = ParseHandshake(c.line);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_EQ(h->core_version, 1);
    EXPECT_EQ(h->app_version, 2);
    EXPECT_EQ(h->network, c.network);
    EXPECT_EQ(h->address, c.address);
    EXPECT_EQ(h->protocol, "grpc");
    EXPECT_EQ(h->field_count, c.fields);
  }
  // The targets use gRPC's own name syntax, "unix:" before a socket path and "ipv4:" before an
  // address with a port.
  EXPECT_EQ(ParseHandshake("1|2|unix|/s|grpc|")->GrpcTarget(), "unix:/s");
  EXPECT_EQ(ParseHandshake("1|2|tcp|127.0.0.1:5|grpc")->GrpcTarget(), "ipv4:127.0.0.1:5");
}

// The reason shows which check refused the line. Three fields are too few to be a handshake; four
// are enough, but with no protocol given the line counts as netrpc. Version "x" is not a number,
// while "2" is one that does not match.
TEST(HandshakeTest, RefusesWhatGoPluginHostsRefuse) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"hello world", "unrecognized remote plugin message"},
      {"1|2|unix", "unrecognized remote plugin message"},
      {"2|2|unix|/s|grpc|", "incompatible core API version"},
      {"x|2|unix|/s|grpc|", "core protocol version"},
      {"1|1|unix|/s|grpc|", "incompatible API version"},
      {"1|2|udp|/s|grpc|", "unknown address type"},
      {"1|2|unix|/s", "unsupported plugin protocol \"netrpc\""},
      {"1|2|unix|/s|netrpc|", "unsupported plugin protocol \"netrpc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto h = ParseHandshake(c.line);
    ASSERT_FALSE(h.has_value());
    EXPECT_THAT(h.error().message(), ::testing::HasSubstr(c.reason));
  }
}

TEST(RequestFileTest, ResolvesTimeExpressions) {
  // A fixed present, so the expected values are plain sums: two days are 2 * 86'400'000 =
  // 172'800'000 ms.
  const int64_t now = 1'700'000'000'000;
  struct Case {
    const char* text;
    int64_t want;
  } good[] = {{"now", now}, {"now-1h", now - 3'600'000}, {"now+15m", now + 900'000},
              {"now-2d", now - 172'800'000}, {"now-1w", now - 604'800'000}, {"12345", 12345}, {"-5", -5}};
  for (const auto& c : good) {
    auto t = ResolveTime(c.text, now);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, c.want) << c.text;
  }
  // Near misses of the valid forms: a missing number or unit, an unknown unit, two signs, a blank
  // in place of the sign, and trailing text after a number.
  for (const char* bad : {"", "yesterday", "now-", "now-h", "now-1y", "now--1h", "now 1h", "12a"}) {
    EXPECT_FALSE(ResolveTime(bad, now).has_value()) << bad;
  }
}

TEST(RequestFileTest, ReadsTheDemoShapeAndRejectsMisspeltKeys) {
  auto plan = ParseRequestFile(R"({
    "datasource": {"id": 3, "uid": "u", "name": "n", "lastUpdatedMS": 9,
                   "jsonData": {"quarloOrgBaseUrl": "http://x"}, "secureJsonData": {"clientSecret": "s"}},
    "grafanaConfig": {"GF_SQL_ROW_LIMIT": "10"},
    "calls": [{"kind": "health"},
              {"kind": "query", "queries": [{"refId": "Q", "json": {"type": "adhoc"}, "from": 1, "to": "now"},
                                            {"json": "{bad"}]},
              {"kind": "resource", "method": "POST", "path": "p", "url": "p?a=1", "body": "b",
               "headers": {"X-A": "1", "X-B": ["2", "3"]}},
              {"kind": "metrics"}]})");
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->datasource.id, 3);
  EXPECT_EQ(plan->datasource.last_updated_ms, 9);
  // An object is written back as compact JSON, without the blanks of the request file.
  EXPECT_EQ(plan->datasource.json_data, R"({"quarloOrgBaseUrl":"http://x"})");
  EXPECT_THAT(plan->datasource.secure_json_data, ElementsAre(Pair("clientSecret", "s")));
  EXPECT_THAT(plan->datasource.grafana_config, ElementsAre(Pair("GF_SQL_ROW_LIMIT", "10")));
  ASSERT_EQ(plan->calls.size(), 4u);
  const auto& q = plan->calls[1].queries;
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].desc.ref_id, "Q");
  EXPECT_EQ(q[0].desc.json, R"({"type":"adhoc"})");
  // The number 1 is kept as text, like "now", which is the form ResolveTime takes.
  EXPECT_EQ(q[0].from, "1");
  EXPECT_EQ(q[1].desc.ref_id, "B");  // refIds default by position, as in Grafana's editor
  // A JSON string is passed on as it stands, while an object is written out as JSON. This is how a
  // request file can send a query that does not decode.
  EXPECT_EQ(q[1].desc.json, "{bad");
  const auto& res = plan->calls[2].resource;
  EXPECT_EQ(res.method, "POST");
  EXPECT_EQ(res.url, "p?a=1");
  // A header given as a single string becomes a list of one value.
  EXPECT_THAT(res.headers, ElementsAre(Pair("X-A", ElementsAre("1")), Pair("X-B", ElementsAre("2", "3"))));

  // Besides misspelt keys in a call and at the top level, this covers an unknown kind, an id given
  // as a string, a root that is no object, and cut-off JSON.
  for (const char* bad : {R"({"calls":[{"kind":"query","querys":[]}]})", R"({"datasourse":{}})",
                          R"({"calls":[{"kind":"sql"}]})", R"({"datasource":{"id":"1"}})", "[]", "{"}) {
    EXPECT_FALSE(ParseRequestFile(bad).has_value()) << bad;
  }
}

TEST(FrameTableTest, PrintsAlignedColumnsAndCountsHiddenRows) {
  grafana::Frame frame("results", "A");
  frame.AddField("_time", grafana::FieldType::kTime);
  frame.AddField("host", grafana::FieldType::kString);
  frame.AddField("count", grafana::FieldType::kFloat64);
  frame.AddField("up", grafana::FieldType::kBool);
  auto& f = frame.fields();
  // The two numbers are the minimum and maximum, printed in the column heading as [0..12.5].
  f[2].config() = grafana::FieldConfig{0, 12.5};
  f[0].AppendTime(1'714'566'600'250'000'000);
  f[1].AppendString("web-1");
  f[2].AppendFloat64(12.5);
  f[3].AppendBool(true);
  // One nanosecond before the epoch. It must print as the last instant of 1969 with all nine
  // fraction digits, while the first row needs only three.
  f[0].AppendTime(-1);
  f[1].AppendString("two\nlines");
  f[2].AppendNull();
  f[3].AppendBool(false);
  // The third row lies past the limit of 2 passed below. It must not be printed, but it counts in
  // "3 rows" and gives "1 more row".
  f[0].AppendTime(0);
  f[1].AppendString("hidden");
  f[2].AppendFloat64(1);
  f[3].AppendNull();

  EXPECT_EQ(FormatFrameBytes(grafana::EncodeArrowFile(frame), 2),
            "frame \"results\" refId=A: 4 fields, 3 rows\n"
            "  _time (time)                    host (string)  count (number) [0..12.5]  up (bool)\n"
            "  2024-05-01T12:30:00.250Z        web-1          12.5                      true\n"
            "  1969-12-31T23:59:59.999999999Z  two\\nlines     null                      false\n"
            "  ... 1 more row\n");
  EXPECT_THAT(FormatFrameBytes("not arrow", 10), ::testing::HasSubstr("cannot be decoded"));
}

TEST(FrameJsonTest, WritesEveryRowInGrafanasJsonForm) {
  grafana::Frame frame("results", "V");
  frame.AddField("Time", grafana::FieldType::kTime);
  frame.AddField("host", grafana::FieldType::kString);
  frame.AddField("n", grafana::FieldType::kFloat64);
  frame.AddField("up", grafana::FieldType::kBool);
  auto& f = frame.fields();
  // The JSON form has milliseconds: the 999'999 ns beyond 250 ms are dropped, not rounded up to
  // 251.
  f[0].AppendTime(1'714'566'600'250'999'999);
  f[1].AppendString("db \"2\"");
  f[2].AppendFloat64(0.5);
  f[3].AppendBool(true);
  // Goes down to -1 ms. Division that cuts towards zero would give 0 and move the time past the
  // epoch.
  f[0].AppendTime(-1);
  f[1].AppendNull();
  f[2].AppendNull();
  f[3].AppendNull();

  // The values are listed by column, not by row, so each inner array belongs to the field at the
  // same position in the schema.
  EXPECT_EQ(FormatFrameBytesJson(grafana::EncodeArrowFile(frame)),
            R"({"schema":{"name":"results","refId":"V","fields":[{"name":"Time","type":"time"},)"
            R"({"name":"host","type":"string"},{"name":"n","type":"number"},{"name":"up","type":"boolean"}]},)"
            R"("data":{"values":[[1714566600250,-1],["db \"2\"",null],[0.5,null],[true,null]]}})");
  // Bytes that cannot be decoded still give a JSON object, so the output keeps one form.
  EXPECT_THAT(FormatFrameBytesJson("not arrow"), ::testing::StartsWith(R"({"error":"frame could not be decoded: )"));
}

}  // namespace
}  // namespace plugin_host
