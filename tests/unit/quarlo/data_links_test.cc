/*
 * Checks how the "dataLinks" setting is decoded from JSON and how the links then reach the columns
 * of a frame. DecodeDataLinks turns the list into DataLinkSetting values and logs a warning with a
 * reason for what it leaves out; AttachDataLinks puts each link into the config of the column its
 * setting names. A LogCapture has to exist before the decoding starts, because the warnings are
 * read back from it.
 */
#include "quarlo/data_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"

namespace quarlo {
namespace {

// Fixtures are valid JSON; a broken one throws and fails the test.
JsonValue Parse(std::string_view text) { return ParseJson(text).value(); }

// An entry needs "field", "title" and either "url" or "datasourceUid". With a datasourceUid the
// url is dropped and the link becomes an internal one, whose query is "${__value.raw}" if none or
// an empty one is given. Unknown members such as "extra" do no harm. A member of the wrong type is
// reported as not being text, which differs from the message for a missing one.
TEST(DataLinksTest, DecodesEachEntryOrSaysWhyNot) {
  struct Case {
    std::string entry;
    std::optional<DataLinkSetting> want;  // nullopt: left out
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"field":"user","title":"User","url":"https://u.example/${__value.raw}"})",
       DataLinkSetting{"user", {"User", "https://u.example/${__value.raw}", false, std::nullopt}}, ""},
      {R"({"field":"trace_id","title":"Trace","datasourceUid":"tr","datasourceName":"Traces"})",
       DataLinkSetting{"trace_id",
                       {"Trace", "", false, grafana::InternalDataLink{R"({"query":"${__value.raw}"})", "tr", "Traces"}}},
       ""},
      // The internal link wins over a url; the query text is quoted as JSON.
      {R"({"field":"id","title":"T","url":"https://x","datasourceUid":"u","query":"id=\"${__value.raw}\"","extra":1})",
       DataLinkSetting{"id", {"T", "", false, grafana::InternalDataLink{R"({"query":"id=\"${__value.raw}\""})", "u", ""}}},
       ""},
      {R"({"field":"id","title":"T","datasourceUid":"u","query":""})",
       DataLinkSetting{"id", {"T", "", false, grafana::InternalDataLink{R"({"query":"${__value.raw}"})", "u", ""}}}, ""},
      {R"("text")", std::nullopt, "the entry is not an object"},
      {R"({"title":"T","url":"https://x"})", std::nullopt, "it names no \"field\""},
      {R"({"field":"a","url":"https://x"})", std::nullopt, "it has no \"title\""},
      {R"({"field":"a","title":"T"})", std::nullopt, "it has neither a \"url\" nor a \"datasourceUid\""},
      {R"({"field":"a","title":"T","url":5})", std::nullopt, "\"url\" is not text"},
      {R"({"field":["a"],"title":"T","url":"u"})", std::nullopt, "\"field\" is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // A new capture per case, so that a warning from an earlier entry cannot satisfy or spoil the
    // checks of this one.
    testing_support::LogCapture logs;
    // The entry is wrapped in a list of one, which is why a warning must give index 0.
    const auto got = DecodeDataLinks(Parse("[" + c.entry + "]"));
    if (c.want) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.want);
      EXPECT_FALSE(logs.Has("ignoring data link"));
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(logs.FindString("ignoring data link", "reason"), c.reason);
      EXPECT_EQ(logs.Find("ignoring data link", "index"), "0");
    }
  }
}

// The index in the warning is the position in the setting's list, not among the links kept: the
// entry for "b" is at 1, and "c" moves up to 1 in the result.
TEST(DataLinksTest, ABadEntryLeavesTheOthers) {
  testing_support::LogCapture logs;
  const auto got = DecodeDataLinks(Parse(
      R"([{"field":"a","title":"A","url":"/a"},{"field":"b"},{"field":"c","title":"C","url":"/c"}])"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].field, "a");
  EXPECT_EQ(got[1].field, "c");
  EXPECT_EQ(logs.Find("ignoring data link", "index"), "1");
}

TEST(DataLinksTest, ListThatIsNotAListIsIgnoredWithAWarning) {
  for (const char* json : {R"({"field":"a"})", "3", R"("a")"}) {
    testing_support::LogCapture logs;
    EXPECT_TRUE(DecodeDataLinks(Parse(json)).empty()) << json;
    EXPECT_EQ(logs.FindString("ignoring data links", "reason"), "\"dataLinks\" is not a list") << json;
  }
  // A default-built JsonValue stands for a setting that was not given. It yields no links and,
  // unlike a value of the wrong type, not a single log line.
  testing_support::LogCapture logs;
  EXPECT_TRUE(DecodeDataLinks(JsonValue()).empty());
  EXPECT_TRUE(logs.Lines().empty());
}

// The frame has a column with two links, one with a link and a range, and one with no link. The
// setting for "absent" matches no column and is passed over.
TEST(DataLinksTest, AttachesToTheNamedColumnsOnly) {
  grafana::Frame frame("results", "A");
  frame.AddField("trace_id", grafana::FieldType::kString).AppendString("t1");
  grafana::Field& n = frame.AddField("n", grafana::FieldType::kFloat64);
  n.AppendFloat64(3);
  // Set beforehand to show that attaching adds to an existing config and does not replace it.
  n.config() = grafana::FieldConfig{3, 3};
  frame.AddField("host", grafana::FieldType::kString).AppendString("h");
  const std::vector<DataLinkSetting> links = {
      {"trace_id", {"Trace", "", false, grafana::InternalDataLink{R"({"query":"x"})", "t", ""}}},
      {"n", {"N", "/n/${__value.raw}", false, std::nullopt}},
      {"trace_id", {"Search", "/s?q=${__value.raw}", false, std::nullopt}},
      {"absent", {"None", "/x", false, std::nullopt}},
  };
  AttachDataLinks(frame, links);
  ASSERT_TRUE(frame.fields()[0].config().has_value());
  // Links for the same column keep the order of the settings, so "Trace" comes before "Search".
  EXPECT_EQ(frame.fields()[0].config()->links, (std::vector<grafana::DataLink>{links[0].link, links[2].link}));
  ASSERT_TRUE(frame.fields()[1].config().has_value());
  EXPECT_EQ(frame.fields()[1].config()->min, 3);  // the range stays
  EXPECT_EQ(frame.fields()[1].config()->links, std::vector<grafana::DataLink>{links[1].link});
  // A column without a link gets no config at all, not an empty one.
  EXPECT_FALSE(frame.fields()[2].config().has_value());
}

}  // namespace
}  // namespace quarlo
