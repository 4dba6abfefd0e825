// The query document: decoded with Go's JSON rules (keys folded, Grafana's own
// members ignored) and written back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarlo/quarlo_query.h"

namespace quarlo {
namespace {

// Grafana's own keys hold an object, a boolean and numbers here, and none of these kinds may
// disturb the decoding of the three string members.
TEST(DecodeQuarloQueryTest, ReadsItsMembersAndIgnoresGrafanasKeys) {
  auto q = DecodeQuarloQuery(R"({"refId":"A","datasource":{"type":"x","uid":"u"},"hide":false,
      "intervalMs":1000,"maxDataPoints":500,"type":"adhoc","query":"error | count","savedSearchId":"s1"})");
  ASSERT_TRUE(q.has_value()) << q.error().message();
  EXPECT_EQ(q->type, "adhoc");
  EXPECT_EQ(q->query, "error | count");
  EXPECT_EQ(q->saved_search_id, "s1");
}

// The texts match those of Go's JSON decoder to the letter. In `not json` the `n` starts the
// literal `null`, so the `o` is the first wrong character. A wrong member names its field, while a
// wrong top-level value names the whole type.
TEST(DecodeQuarloQueryTest, FailsWithTheReadersMessage) {
  struct {
    std::string doc, error;
  } cases[] = {
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"", "unexpected end of JSON input"},
      {R"({"type":1})", "json: cannot unmarshal number into Go struct field QuarloQuery.type of type string"},
      {R"(["adhoc"])", "json: cannot unmarshal array into Go value of type settings.QuarloQuery"},
  };
  for (const auto& c : cases) {
    auto q = DecodeQuarloQuery(c.doc);
    ASSERT_FALSE(q.has_value()) << c.doc;
    EXPECT_EQ(q.error().message(), c.error) << c.doc;
  }
}

TEST(DecodeQuarloQueryTest, FoldsKeyCase) {
  auto q = DecodeQuarloQuery(R"({"TYPE":"saved","SavedSearchID":"id-1"})");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->type, "saved");
  EXPECT_EQ(q->saved_search_id, "id-1");
}

TEST(QuarloQueryJsonTest, RendersAllMembersEscaped) {
  EXPECT_EQ(QuarloQueryJson({"adhoc", "a<b & \"c\"\n", ""}),
            R"({"type":"adhoc","query":"a\u003cb \u0026 \"c\"\n","savedSearchId":""})");
}
}  // namespace
}  // namespace quarlo
