/*
 * Checks when a MemoryKeeper trims: not before a first call, not while a call is inside, once
 * after the last one leaves, and again after a later call. Sleeps longer than the keeper's 20 ms
 * show that nothing happened; polling trims() shows that something did.
 */
#include "grafana/memory_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace grafana {
namespace {

using namespace std::chrono_literals;

// Polls until the keeper has trimmed `count` times, for at most 5 s.
bool WaitForTrims(const MemoryKeeper& keeper, int count) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (keeper.trims() >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(MemoryKeeperTest, TrimsOnceAfterTheLastCallEndsAndNotWhileCallsRun) {
  MemoryKeeper keeper(20ms);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(keeper.trims(), 0) << "nothing to give back before any call";

  {
    auto first = keeper.Enter();
    {
      // This call ends while `first` is still held. A keeper that reacted to any ending call, not
      // the last one, would trim during the next sleep.
      auto second = keeper.Enter();
    }
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(keeper.trims(), 0) << "a call is still running";
  }
  ASSERT_TRUE(WaitForTrims(keeper, 1));
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(keeper.trims(), 1) << "an idle process is trimmed once, not again and again";

  { auto again = keeper.Enter(); }
  EXPECT_TRUE(WaitForTrims(keeper, 2));
}

TEST(MemoryKeeperTest, AllocatorAcceptsTheSettings) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator takes no mallopt settings";
#endif
  EXPECT_TRUE(MemoryKeeper::KeepFreedMemory());
}

}  // namespace
}  // namespace grafana
