// Texts bound for protobuf string fields are always valid UTF-8.
#include "grafana/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "grafana/backend.h"
#include "grafana/grpc_convert.h"
#include "grafana/query_data_wire.h"
#include "pluginv2.pb.h"

namespace grafana {
namespace {

TEST(Utf8Test, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"Gr\xfc\xdf" "e", "Gr\xef\xbf\xbd\xef\xbf\xbd" "e"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"a\xed\xa0\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    MakeValidUtf8(&s);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want);
    EXPECT_TRUE(IsValidUtf8(s));
  }
}

TEST(Utf8Test, RepliesCarryValidTextsWhateverThePluginSays) {
  const std::string latin1 = "request failed (502): Gr\xfc\xdf" "e";
  const std::string repaired = "request failed (502): Gr\xef\xbf\xbd\xef\xbf\xbd" "e";

  QueryDataResponse answer;
  DataResponse& a = answer.responses["A"];
  a.error = latin1;
  a.status = 400;
  answer.responses["B"].status = 200;
  pluginv2::QueryDataResponse parsed;
  // protobuf refuses a string field that is not UTF-8 when it parses.
  ASSERT_TRUE(parsed.ParseFromString(QueryDataWire(std::move(answer)).ToString()));
  EXPECT_EQ(parsed.responses().at("A").error(), repaired);
  EXPECT_EQ(parsed.responses().at("B").status(), 200);

  pluginv2::CheckHealthResponse health;
  ToProto(CheckHealthResult{HealthStatus::kError, latin1, ""}, &health);
  std::string bytes;
  ASSERT_TRUE(health.SerializeToString(&bytes));
  pluginv2::CheckHealthResponse health_back;
  ASSERT_TRUE(health_back.ParseFromString(bytes));
  EXPECT_EQ(health_back.message(), repaired);
}

}  // namespace
}  // namespace grafana
