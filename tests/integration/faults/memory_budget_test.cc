// Answers shaped to walk around the per-query limits: an event with a
// million fields, a logs page of 10 000 events with 2 000 fields each,
// eight large answers in one data request, several large queries at once,
// and a page line that outgrows a small budget. The plugin runs with the
// process budget of a 1 GiB container (QUARLO_MEMORY_BUDGET=512MiB) or a
// smaller one; each case ends its own queries with their frames or a clear
// error, every other query of the request and the neighbours get their full
// frames, and the process stays below a stated peak. Figures are printed.
// Cost: about 1.2 GB of generated pages in all, about 6 s of the plugin's
// CPU and 20 s in all on two cores (100 s when they are shared with
// builds); the plugin's peak stays below 450 MiB.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#include "faults_fixture.h"
#include "process_stats.h"

namespace faults_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kTooManyFields =
    "the results are too large: more than 10000 fields (or 4194304 bytes of field names), since the events carry "
    "too many different fields. Narrow the search or the time range";
constexpr std::string_view kBudgetRefusal = "the results are too large for the plugin's memory budget of ";
constexpr std::string_view kTooLarge = "the results are too large";

// Twice the budget of a 1 GiB container: what it holds besides the frames
// (allocator slack, gRPC, parser buffers) stays well below the rest.
constexpr int64_t kPeakBoundKib = 768 * 1024;

class MemoryBudgetTest : public FaultsTest {
 protected:
  // The budget the plugin starts with; the plugin inherits the variable.
  virtual const char* Budget() const { return "512MiB"; }

  void SetUp() override {
    ::setenv("QUARLO_MEMORY_BUDGET", Budget(), 1);
    FaultsTest::SetUp();
  }
  void TearDown() override {
    FaultsTest::TearDown();
    ::unsetenv("QUARLO_MEMORY_BUDGET");
  }

  ProcessStats Stats() {
    auto stats = ProcessStats::Read(plugin_->pid());
    EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
    return stats ? *stats : ProcessStats{};
  }

  // Aims a generated page at every query whose search text is `text`.
  void WideFault(std::string_view text, std::string_view shape) {
    Fault(R"({"path":")" + std::string(kQueryPath) + R"(","method":"GET","query_contains":"query=)" +
          std::string(text) + R"(","wide_events":)" + std::string(shape) + "}");
  }

  // The queries around the victim and the neighbours got their frames.
  static void ExpectOthersFine(const QueryResult& r, Neighbours& neighbours) {
    ExpectFullFrame(r, "BEFORE");
    ExpectFullFrame(r, "AFTER");
    ExpectNeighboursFine(neighbours);
  }

  // The process still serves, and its peak stayed below `bound_kib`;
  // prints the figures since `before`.
  void ExpectAliveBelow(const char* name, const DataSourceConfig& ds, const ProcessStats& before, int64_t bound_kib) {
    ExpectHealthy(ds);
    const ProcessStats after = Stats();
    std::printf("[ figures  ] %s: peak RSS %.1f MiB, CPU %.0f ms\n", name, after.peak_rss_kib / 1024.0,
                after.cpu_ms - before.cpu_ms);
    if (kPeakMemoryChecked) {
      EXPECT_LT(after.peak_rss_kib, bound_kib);
    }
  }
};

// One event of about 12 MB with a million different members.
TEST_F(MemoryBudgetTest, AnEventWithAMillionFieldsFailsEarlyAndAlone) {
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats before = Stats();
  Neighbours neighbours;
  QueryResult r = SendPastVictimFault(ds, R"("wide_events":{"events":1,"members":1000000})", &neighbours);
  EXPECT_EQ(ErrorOf(r, "VICTIM"), kTooManyFields);
  ExpectOthersFine(r, neighbours);
  ExpectAliveBelow("an event with 1 000 000 fields", ds, before, 256 * 1024);
  // Columns are logged only for pages that are kept: none of the victim's.
  EXPECT_LT(LogsWith("adding field").size(), 200u);
  EXPECT_LT(plugin_->Logs().size(), 2000u);
}

// 10 000 events with 2 000 numbers each, in the logs format: the frame is
// at its cell budget, and the events' texts, kept for the line column,
// count against the text and memory budgets.
TEST_F(MemoryBudgetTest, AWideLogsPageFailsWithinTheBudget) {
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats before = Stats();
  WideFault(kVictim, R"({"events":10000,"members":2000})");
  QueryCall victim = Adhoc("VICTIM", std::string(kVictim));
  victim.json = R"({"type":"adhoc","query":"victim","format":"logs"})";
  // Half a minute of CPU in a sanitizer build on a busy machine.
  auto request =
      Send(ds, {Adhoc("BEFORE", "level=info"), victim, Adhoc("AFTER", "level=warn")}, {.deadline = seconds(180)});
  Neighbours neighbours = StartNeighbours(ds);
  QueryResult r = request.get();
  const std::string error = ErrorOf(r, "VICTIM");
  std::printf("[ figures  ] the wide logs page ends with: %s\n", error.c_str());
  EXPECT_THAT(error, StartsWith(std::string(kTooLarge)));
  ExpectOthersFine(r, neighbours);
  ExpectAliveBelow("10 000 events x 2 000 fields as logs", ds, before, kPeakBoundKib);
}

// Eight answers of 10 000 events with 100 MB of text each in one data
// request: every frame is kept until the reply, so those that do not fit
// in the budget beside the earlier ones fail, and the reply stays small
// enough to send.
TEST_F(MemoryBudgetTest, LargeAnswersInOneRequestShareTheBudget) {
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats before = Stats();
  WideFault("big", R"({"events":10000,"members":20,"value_bytes":500})");
  std::vector<QueryCall> queries;
  for (int i = 1; i <= 8; ++i) queries.push_back(Adhoc("Q" + std::to_string(i), "big"));
  queries.push_back(Adhoc("SMALL", "level=info"));
  auto request = Send(ds, queries, {.deadline = seconds(180)});
  Neighbours neighbours = StartNeighbours(ds);
  QueryResult r = request.get();
  ASSERT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
  size_t frames = 0, refused = 0;
  for (int i = 1; i <= 8; ++i) {
    const auto& answer = r.response.responses().at("Q" + std::to_string(i));
    if (answer.status() == 200) {
      ASSERT_EQ(answer.frames_size(), 1);
      auto file = grafana::ReadArrowFile(answer.frames(0));
      ASSERT_TRUE(file.has_value()) << file.error().message();
      EXPECT_EQ(file->frame.rows(), 10000u);
      EXPECT_EQ(file->frame.fields().size(), 20u);
      ++frames;
    } else {
      EXPECT_EQ(answer.status(), 400);
      EXPECT_THAT(answer.error(), StartsWith(std::string(kBudgetRefusal)));
      EXPECT_THAT(answer.error(), HasSubstr("512 MiB (set by QUARLO_MEMORY_BUDGET)"));
      ++refused;
    }
  }
  std::printf("[ figures  ] 8 answers of 100 MB of text: %zu frames, %zu refused, reply %.1f MiB\n", frames, refused,
              r.response.ByteSizeLong() / 1048576.0);
  EXPECT_GE(frames, 1u);
  EXPECT_GE(refused, 1u);
  ExpectFullFrame(r, "SMALL");
  ExpectNeighboursFine(neighbours);
  ExpectAliveBelow("8 large answers in one request", ds, before, kPeakBoundKib);
}

class SmallBudgetTest : public MemoryBudgetTest {
 protected:
  const char* Budget() const override { return "160MiB"; }
};

// Four large queries at once fill a budget that holds two of them; the ones
// that do not fit fail with the budget's name, and small queries running
// beside them, on the same instance and another, are all served.
TEST_F(SmallBudgetTest, ConcurrentLargeQueriesLeaveRoomForTheOthers) {
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats before = Stats();
  WideFault("big", R"({"events":10000,"members":20,"value_bytes":250})");
  std::vector<std::future<QueryResult>> large;
  for (int i = 0; i < 4; ++i) large.push_back(Send(ds, {Adhoc("BIG", "big")}, {.deadline = seconds(120)}));
  std::vector<Neighbours> small;
  for (int i = 0; i < 5; ++i) small.push_back(StartNeighbours(ds));
  size_t frames = 0, refused = 0;
  for (auto& f : large) {
    QueryResult r = f.get();
    ASSERT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
    const auto& answer = r.response.responses().at("BIG");
    if (answer.status() == 200) {
      ASSERT_EQ(answer.frames_size(), 1);
      auto file = grafana::ReadArrowFile(answer.frames(0));
      ASSERT_TRUE(file.has_value()) << file.error().message();
      EXPECT_EQ(file->frame.rows(), 10000u);
      ++frames;
    } else {
      EXPECT_THAT(answer.error(), StartsWith(std::string(kBudgetRefusal) + "160 MiB (set by QUARLO_MEMORY_BUDGET)"));
      ++refused;
    }
  }
  for (auto& n : small) ExpectNeighboursFine(n);
  std::printf("[ figures  ] 4 concurrent queries of 50 MB of text in 160 MiB: %zu frames, %zu refused\n", frames,
              refused);
  EXPECT_GE(frames, 1u);
  EXPECT_GE(refused, 1u);
  ExpectAliveBelow("4 concurrent large queries, budget 160 MiB", ds, before, 512 * 1024);
}

class TinyBudgetTest : public MemoryBudgetTest {
 protected:
  const char* Budget() const override { return "64MiB"; }
};

// The line being read draws from the budget too: a line that grows past
// what a 64 MiB budget leaves ends its query before the line limit does.
TEST_F(TinyBudgetTest, APageLineThatDoesNotFitFailsItsQuery) {
  const DataSourceConfig ds = DataSource(1);
  ExpectHealthy(ds);
  const ProcessStats before = Stats();
  Neighbours neighbours;
  QueryResult r = SendPastVictimFault(ds, R"("endless":"aaaaaaaa")", &neighbours);
  EXPECT_EQ(ErrorOf(r, "VICTIM"),
            "the result page does not fit in the plugin's memory budget of 64 MiB (set by QUARLO_MEMORY_BUDGET), "
            "which all running queries share: narrow the search or the time range, or run fewer queries at once");
  ExpectOthersFine(r, neighbours);
  ExpectAliveBelow("an endless line, budget 64 MiB", ds, before, 256 * 1024);
}

}  // namespace
}  // namespace faults_test
