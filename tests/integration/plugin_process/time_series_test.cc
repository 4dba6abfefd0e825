// Statistical searches end to end, as Grafana runs them: the plugin process
// queries the simulated service, and its frames are read back from their
// Arrow form (our reader, and the independent one where installed): the
// time-series format with its interval macros, the failure for results that
// are no time series, and a table that Grafana's alerting reads as numbers.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "grafana_testing/arrow_reader.h"
#include "sim_plugin_fixture.h"
#include "subprocess.h"

namespace plugin_process {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMinuteMs = 60'000;

std::string MetaOf(const grafana::ArrowFile& file) {
  for (const auto& [key, value] : file.schema_metadata) {
    if (key == "meta") return value;
  }
  return "";
}

class StatisticalSearchTest : public SimServiceTest {
 protected:
  void SetUp() override { StartWithSim({"--events", "0"}); }

  // Runs one query document and gives its response.
  pluginv2::DataResponse Run(const std::string& json, int64_t interval_ms = kMinuteMs) {
    QueryCall q;
    q.json = json;
    q.from_ms = 0;
    q.to_ms = 3600 * 1000;
    q.interval_ms = interval_ms;
    auto r = client_->QueryData(MakeQueryRequest(ds_, {q}));
    EXPECT_TRUE(r.status.ok()) << Describe(r.status);
    return r.response.responses().at("A");
  }

  // The frames of a response, read back from their Arrow form.
  std::vector<grafana::ArrowFile> Read(const pluginv2::DataResponse& r) {
    std::vector<grafana::ArrowFile> files;
    for (const auto& bytes : r.frames()) {
      auto file = grafana::ReadArrowFile(bytes);
      EXPECT_TRUE(file.has_value()) << file.error().message();
      if (file) files.push_back(std::move(*file));
    }
    return files;
  }
};

// Two hosts, two values, three one-minute buckets; sent newest first, with
// host b missing from the last bucket.
constexpr std::string_view kBuckets = R"({"events":[
  {"_time":180,"host":"a","count":5,"avg_ms":1.5},
  {"_time":120,"host":"b","count":4,"avg_ms":2},
  {"_time":120,"host":"a","count":3,"avg_ms":2.5},
  {"_time":60,"host":"b","count":2,"avg_ms":3},
  {"_time":60,"host":"a","count":1,"avg_ms":3.5}]})";

TEST_F(StatisticalSearchTest, TimeSeriesFormatGivesOneTypedFramePerSeries) {
  ASSERT_TRUE(sim_->Config(kBuckets).has_value());
  auto r = Run(R"({"type":"adhoc","format":"time_series","query":"* | stats count by host span=$__interval"})");
  ASSERT_EQ(r.status(), 200) << r.error();
  auto files = Read(r);
  ASSERT_EQ(files.size(), 4u);

  struct Want {
    std::string name, value, host;
    std::vector<int64_t> seconds;
    std::vector<double> values;
  };
  const std::vector<Want> want = {
      {R"(avg_ms {host="a"})", "avg_ms", "a", {60, 120, 180}, {3.5, 2.5, 1.5}},
      {R"(avg_ms {host="b"})", "avg_ms", "b", {60, 120}, {3, 2}},
      {R"(count {host="a"})", "count", "a", {60, 120, 180}, {1, 3, 5}},
      {R"(count {host="b"})", "count", "b", {60, 120}, {2, 4}},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const grafana::Frame& frame = files[i].frame;
    EXPECT_EQ(frame.name(), want[i].name);
    EXPECT_EQ(frame.ref_id(), "A");
    const std::string meta = MetaOf(files[i]);
    EXPECT_THAT(meta, testing::HasSubstr(R"("type":"timeseries-multi","typeVersion":[0,1])"));
    // The search text as sent, once, on the first frame.
    EXPECT_EQ(meta.find("executedQueryString") != std::string::npos, i == 0) << meta;
    ASSERT_EQ(frame.fields().size(), 2u);
    const grafana::Field& time = frame.fields()[0];
    const grafana::Field& value = frame.fields()[1];
    EXPECT_EQ(time.name(), "Time");
    EXPECT_EQ(value.name(), want[i].value);
    EXPECT_EQ(value.labels(), (grafana::FieldLabels{{"host", want[i].host}}));
    ASSERT_TRUE(value.config().has_value());
    EXPECT_EQ(value.config()->display_name_from_ds, want[i].name);
    ASSERT_EQ(time.size(), want[i].seconds.size());
    for (size_t row = 0; row < time.size(); ++row) {
      EXPECT_EQ(time.GetTime(row), want[i].seconds[row] * 1'000'000'000) << row;
      EXPECT_EQ(value.GetFloat64(row), want[i].values[row]) << row;
    }
  }
  // The interval reached the service in the search text, and the executed
  // search text shows it.
  auto sent = RequestQueries();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], testing::HasSubstr("span%3D1m"));
  EXPECT_THAT(MetaOf(files[0]), testing::HasSubstr("span=1m"));
}

TEST_F(StatisticalSearchTest, IndependentReaderAcceptsTheSeriesFrames) {
  const fs::path interop = fs::path(testing_support::SourceDir()) / "tests" / "interop";
  if (!fs::exists(interop / "node_modules" / "apache-arrow")) {
    GTEST_SKIP() << "apache-arrow is not installed in " << interop.string() << "/node_modules (npm ci there)";
  }
  ASSERT_TRUE(sim_->Config(kBuckets).has_value());
  auto r = Run(R"({"type":"adhoc","format":"time_series","query":"x"})");
  ASSERT_EQ(r.status(), 200) << r.error();
  ASSERT_EQ(r.frames_size(), 4);

  std::string dir_template = (fs::temp_directory_path() / "series-interop-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const fs::path dir = dir_template;
  plugin_host::SpawnPlan plan{"/usr/bin/env", {"node", (interop / "check-frame.js").string()}, {}};
  if (const char* path = std::getenv("PATH")) plan.env.push_back(std::string("PATH=") + path);
  for (int i = 0; i < r.frames_size(); ++i) {
    const fs::path file = dir / ("series-" + std::to_string(i) + ".arrow");
    std::ofstream(file, std::ios::binary) << r.frames(i);
    plan.args.push_back(file.string());
  }
  auto run = plugin_host::RunToExit(plan, std::chrono::seconds(60));
  fs::remove_all(dir);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  EXPECT_EQ(run->out.find("PROBLEMS"), std::string::npos) << run->out;
}

TEST_F(StatisticalSearchTest, ResultsThatAreNoTimeSeriesFailWithTheReason) {
  struct Case {
    std::string events, error;
  } cases[] = {
      {R"({"events":[{"host":"a","count":1}]})", "no event has a \"_time\" that reads as a time"},
      {R"({"events":[{"_time":60,"host":"a","level":"error"}]})", "they have no numeric field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    ASSERT_TRUE(sim_->Config(c.events).has_value());
    auto r = Run(R"({"type":"adhoc","format":"time_series","query":"x"})");
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(r.frames_size(), 0);
    EXPECT_THAT(r.error(), testing::HasSubstr(c.error));
    EXPECT_THAT(r.error(), testing::HasSubstr("A time-series search must return events with \"_time\""));
  }
  // No events at all is no data, not a failure.
  ASSERT_TRUE(sim_->Config(R"({"events":[]})").has_value());
  auto r = Run(R"({"type":"adhoc","format":"time_series","query":"x"})");
  ASSERT_EQ(r.status(), 200) << r.error();
  auto files = Read(r);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].frame.fields().empty());
  EXPECT_THAT(MetaOf(files[0]), testing::HasSubstr(R"("type":"timeseries-multi")"));
}

// Grafana's alerting reads an untyped frame with no time, exactly one
// numeric field and otherwise only text fields as a set of numbers, one per
// row, labelled by the text fields: a table query of one value per group
// alerts as it is.
TEST_F(StatisticalSearchTest, TableOfOneValuePerGroupIsGrafanasNumericTable) {
  ASSERT_TRUE(sim_->Config(R"({"events":[{"host":"a","region":"eu","errors":3},{"host":"b","region":"us","errors":0}]})")
                  .has_value());
  auto r = Run(R"({"type":"adhoc","format":"table","query":"x"})");
  ASSERT_EQ(r.status(), 200) << r.error();
  auto files = Read(r);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(MetaOf(files[0]), testing::Not(testing::HasSubstr(R"("type")")));
  size_t numbers = 0, texts = 0;
  for (const grafana::Field& field : files[0].frame.fields()) {
    EXPECT_NE(field.type(), grafana::FieldType::kTime) << field.name();
    EXPECT_NE(field.type(), grafana::FieldType::kBool) << field.name();
    numbers += field.type() == grafana::FieldType::kFloat64;
    texts += field.type() == grafana::FieldType::kString;
  }
  EXPECT_EQ(numbers, 1u);
  EXPECT_EQ(texts, 2u);
  EXPECT_EQ(files[0].frame.rows(), 2u);
}

}  // namespace
}  // namespace plugin_process
