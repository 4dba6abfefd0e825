#include "grafana/memory_budget.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace grafana {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(ParseByteSizeTest, ReadsNumbersWithBinaryUnits) {
  struct Case {
    const char* text;
    size_t want;
  } cases[] = {
      {"536870912", 536870912}, {"512MiB", 512 * kMiB}, {"512M", 512 * kMiB},  {" 2 GiB ", 2048 * kMiB},
      {"2g", 2048 * kMiB},      {"64KiB", 64 << 10},    {"64kb", 64 << 10},    {"7b", 7},
      {"1TiB", size_t{1} << 40},
  };
  for (const Case& c : cases) {
    auto got = ParseByteSize(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseByteSizeTest, RefusesWhatIsNotASize) {
  for (const char* text : {"", "MiB", "0", "0MiB", "-5", "1.5GiB", "12 parsecs", "99999999999999999999",
                           "17179869184GiB", "5 M B"}) {
    auto got = ParseByteSize(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), "invalid memory size \"" + std::string(text) +
                                         "\": use a number of bytes with an optional unit, such as 512MiB or 2GiB");
  }
}

TEST(FormatByteSizeTest, UsesTheLargestUnitItFills) {
  struct Case {
    size_t bytes;
    const char* want;
  } cases[] = {{12, "12 B"},           {1024, "1 KiB"},          {900 << 10, "900 KiB"},
               {512 * kMiB, "512 MiB"}, {1536 * kMiB, "1.5 GiB"}, {(size_t{1} << 31) - 1, "2.0 GiB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.want) << c.bytes;
}

TEST(MemoryBudgetTest, DrawsUpToItsLimitAndTakesBackWhatIsGiven) {
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.TryDraw(60));
  EXPECT_FALSE(budget.TryDraw(41));
  EXPECT_EQ(budget.used(), 60u);
  EXPECT_TRUE(budget.TryDraw(40));
  EXPECT_FALSE(budget.TryDraw(1));
  budget.Give(30);
  EXPECT_EQ(budget.used(), 70u);
  EXPECT_TRUE(budget.TryDraw(30));
  EXPECT_FALSE(budget.TryDraw(SIZE_MAX));
  EXPECT_EQ(budget.Describe(), "100 B (set by hand)");
}

TEST(MemoryReservationTest, DrawsInStepsAndGivesEverythingBackAtTheEnd) {
  MemoryBudget budget(8 * kMiB);
  {
    MemoryReservation r(&budget);
    ASSERT_TRUE(r.Cover(10));
    EXPECT_EQ(r.held(), MemoryReservation::kDrawStep);  // one step, not ten bytes
    ASSERT_TRUE(r.Cover(kMiB));                           // already covered: nothing drawn
    EXPECT_EQ(budget.used(), kMiB);
    ASSERT_TRUE(r.Cover(3 * kMiB + 1));
    EXPECT_EQ(budget.used(), r.held());
    EXPECT_GE(r.held(), 3 * kMiB + 1);

    MemoryReservation moved = std::move(r);
    EXPECT_EQ(r.held(), 0u);
    EXPECT_EQ(budget.used(), moved.held());

    // Shrinking keeps a step of room, growing again draws.
    ASSERT_TRUE(moved.Resize(10));
    EXPECT_EQ(moved.held(), 10 + MemoryReservation::kDrawStep);
    EXPECT_EQ(budget.used(), moved.held());
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(MemoryReservationTest, NearTheLimitTakesJustWhatItNeedsAndRefusesMore) {
  MemoryBudget budget(8 * kMiB);
  MemoryReservation large(&budget), b(&budget), c(&budget);
  ASSERT_TRUE(large.Cover(7 * kMiB - 100));
  // A holder of more than an eighth leaves the last eighth to small ones.
  EXPECT_FALSE(large.Cover(7 * kMiB + 1));
  EXPECT_EQ(large.held(), 7 * kMiB - 100);  // a refusal leaves what was held
  ASSERT_TRUE(b.Cover(60));
  EXPECT_EQ(b.held(), kMiB);
  // A whole step no longer fits; the bare need does.
  ASSERT_TRUE(c.Cover(60));
  EXPECT_EQ(c.held(), 60u);
  EXPECT_FALSE(c.Cover(101));
  EXPECT_EQ(c.held(), 60u);
  EXPECT_FALSE(c.Resize(200));
  large.Release();
  EXPECT_TRUE(c.Cover(200));
  EXPECT_EQ(budget.used(), b.held() + c.held());
}

TEST(MemoryBudgetTest, TheLastEighthIsForSmallHolders) {
  struct Case {
    size_t used_before, n, holder_total;
    bool drawn;
  } cases[] = {
      {0, 70, 0, true},     {0, 80, 0, true},    {0, 81, 0, false},  // the limit itself
      {0, 70, 70, true},    {0, 71, 71, false},                       // a large holder: seven eighths
      {60, 10, 10, true},   {60, 11, 11, false},                      // 10 is not more than an eighth
      {60, 20, 10, true},                                             // a small holder takes the rest
  };
  for (const Case& c : cases) {
    MemoryBudget budget(80);
    ASSERT_TRUE(budget.TryDraw(c.used_before));
    EXPECT_EQ(budget.TryDraw(c.n, c.holder_total), c.drawn) << c.used_before << " " << c.n << " " << c.holder_total;
  }
}

// Threads that draw and give back at once never take the budget past its
// limit, and every byte comes back.
TEST(MemoryReservationTest, ConcurrentHoldersShareOneLimit) {
  MemoryBudget budget(16 * kMiB);
  std::atomic<size_t> refusals{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        MemoryReservation r(&budget);
        if (!r.Cover(3 * kMiB)) ++refusals;
        size_t now = budget.used(), seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_LE(peak.load(), budget.limit());
  std::printf("[ figures  ] 8 threads x 2000 reservations of 3 MiB in 16 MiB: %zu refused, peak %zu MiB\n",
              refusals.load(), peak.load() >> 20);
}

class CgroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("cgroup-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Write(const std::string& relative, const std::string& text) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::filesystem::path root_;
};

TEST_F(CgroupTest, ReadsTheLimitOfTheProcessGroup) {
  Write("app.slice/memory.max", "1073741824\n");
  Write("unlimited/memory.max", "max\n");
  Write("memory.max", "2147483648\n");
  Write("memory/docker/abc/memory.limit_in_bytes", "805306368\n");
  Write("memory/free/memory.limit_in_bytes", "9223372036854771712\n");
  struct Case {
    const char* proc_self_cgroup;
    std::optional<size_t> want;
  } cases[] = {
      {"0::/app.slice\n", size_t{1} << 30},
      {"0::/unlimited\n", std::nullopt},
      {"0::/\n", size_t{2} << 30},                              // inside a container: the root's file
      {"0::/not/mounted/here\n", size_t{2} << 30},             // the root's file stands in
      {"12:cpu,cpuacct:/x\n4:memory:/docker/abc\n", 805306368},  // v1
      {"4:blkio,memory:/free\n", std::nullopt},                  // v1's "no limit"
      {"0::/../../etc\n", std::nullopt},
      {"", std::nullopt},
      {"garbage\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupMemoryLimit(c.proc_self_cgroup, root_.string()), c.want) << c.proc_self_cgroup;
  }
}

TEST(DefaultMemoryBudgetTest, HalfTheSmallerLimit) {
  struct Case {
    std::optional<size_t> cgroup, physical;
    size_t want;
  } cases[] = {
      {size_t{1} << 30, size_t{64} << 30, 512 * kMiB},   // a 1 GiB container
      {size_t{4} << 30, size_t{64} << 30, 2048 * kMiB},  // a larger one gets more
      {size_t{4} << 30, size_t{1} << 30, 512 * kMiB},    // a limit above the machine's memory
      {std::nullopt, size_t{64} << 30, 512 * kMiB},      // no container: at most 512 MiB
      {std::nullopt, 600 * kMiB, 300 * kMiB},
      {std::nullopt, std::nullopt, 512 * kMiB},
      {100 * kMiB, std::nullopt, 64 * kMiB},  // never below 64 MiB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultMemoryBudget(c.cgroup, c.physical) / kMiB, c.want / kMiB)
        << (c.cgroup ? *c.cgroup : 0) << " " << (c.physical ? *c.physical : 0);
  }
}

}  // namespace
}  // namespace grafana
