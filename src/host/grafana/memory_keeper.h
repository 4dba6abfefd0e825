// MemoryKeeper decides when the process gives freed memory back to the
// system. A data call builds frames and their Arrow copies of many
// megabytes; with the C library's defaults that memory goes back to the
// system when the call ends and the next call faults every page in again,
// which on virtual machines can cost more than building the frame. So while
// calls arrive, freed memory stays in the process for the next call; once no
// call has run for `idle_after`, it is given back (malloc_trim), so an idle
// plugin stays small. Waiting costs no CPU: the trimming thread sleeps until
// a call ends, and after a trim until the next one does.
//
// KeepFreedMemory() sets the allocator's thresholds for the whole process;
// call it once, before other threads start. A MemoryKeeper is thread-safe:
// Enter() may be called from any thread, and the Busy it returns ends the
// call on the thread that destroys it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace grafana {

class MemoryKeeper {
 public:
  // Makes the allocator keep freed memory: blocks up to 32 MiB come from its
  // heap instead of separate mappings, the heap is not shrunk when blocks
  // are freed, and all threads share that one heap so that a trim reaches
  // all of it. False if the allocator refused.
  static bool KeepFreedMemory();

  explicit MemoryKeeper(std::chrono::milliseconds idle_after);
  ~MemoryKeeper();
  MemoryKeeper(const MemoryKeeper&) = delete;
  MemoryKeeper& operator=(const MemoryKeeper&) = delete;

  // Marks a call as running until the returned value is destroyed.
  class Busy {
   public:
    explicit Busy(MemoryKeeper* keeper) : keeper_(keeper) {}
    Busy(Busy&& other) noexcept : keeper_(other.keeper_) { other.keeper_ = nullptr; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    Busy& operator=(Busy&&) = delete;
    ~Busy() {
      if (keeper_ != nullptr) keeper_->End();
    }

   private:
    MemoryKeeper* keeper_;
  };
  Busy Enter();

  // Trims done so far; for tests and diagnostics.
  int trims() const;

 private:
  void End();
  void Run();

  const std::chrono::milliseconds idle_after_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;             // calls in progress
  bool dirty_ = false;          // a call ended since the last trim
  bool stopping_ = false;
  int trims_ = 0;
  std::chrono::steady_clock::time_point last_end_;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace grafana
