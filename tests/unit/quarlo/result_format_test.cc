// The "format" member of a query document, decoded with the rest of the
// document and then checked.
#include "quarlo/result_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarlo/quarlo_query.h"

namespace {

using quarlo::ResultFormat;

// Runs the two steps in order and passes a decoding error through unchanged. That is why a number
// as format reports the decoder's message, while an unknown name reports the one that lists the
// accepted names.
grafana::Result<ResultFormat> Format(const std::string& json) {
  auto query = quarlo::DecodeQuarloQuery(json);
  if (!query) return std::unexpected(query.error());
  return quarlo::ParseResultFormat(query->format);
}

// A missing, null or empty format means a table. The value is matched exactly, so "Logs" is
// refused, but the member name is matched without regard to case, as Go's JSON decoder does, so
// "Format" works.
TEST(ResultFormatTest, ReadsTheQueryDocumentsFormat) {
  struct Case {
    std::string json;
    std::optional<ResultFormat> want;  // nullopt: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"type":"adhoc"})", ResultFormat::kTable, ""},
      {R"({"format":"table"})", ResultFormat::kTable, ""},
      {R"({"format":null})", ResultFormat::kTable, ""},
      {R"({"format":""})", ResultFormat::kTable, ""},
      {R"({"format":"logs"})", ResultFormat::kLogs, ""},
      {R"({"format":"time_series"})", ResultFormat::kTimeSeries, ""},
      {R"({"format":"timeseries"})", std::nullopt,
       R"(invalid query format "timeseries": use "table", "logs" or "time_series")"},
      {R"({"Format":"logs"})", ResultFormat::kLogs, ""},
      {R"({"format":"Logs"})", std::nullopt, R"(invalid query format "Logs": use "table", "logs" or "time_series")"},
      {R"({"format":"csv"})", std::nullopt, R"(invalid query format "csv": use "table", "logs" or "time_series")"},
      {R"({"format":1})", std::nullopt,
       "json: cannot unmarshal number into Go struct field QuarloQuery.format of type string"},
  };
  for (const Case& c : cases) {
    auto got = Format(c.json);
    // The error text is compared for refused cases alone; in the accepted ones it is left empty
    // and not looked at.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message(), c.error) << c.json;
    }
  }
}

}  // namespace
