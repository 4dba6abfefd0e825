#include "grafana/memory_keeper.h"

#include <malloc.h>

namespace grafana {

bool MemoryKeeper::KeepFreedMemory() {
  // 32 MiB is the largest mapping threshold the allocator accepts; a fixed
  // threshold also ends its own raising and lowering of it. One heap for all
  // threads, because malloc_trim gives back the free end of the main heap
  // only: memory kept in per-thread heaps would stay after the calls.
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 &&
         mallopt(M_ARENA_MAX, 1) == 1;
}

MemoryKeeper::MemoryKeeper(std::chrono::milliseconds idle_after)
    : idle_after_(idle_after), thread_([this] { Run(); }) {}

MemoryKeeper::~MemoryKeeper() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

MemoryKeeper::Busy MemoryKeeper::Enter() {
  std::lock_guard lock(mu_);
  ++running_;
  return Busy(this);
}

void MemoryKeeper::End() {
  {
    std::lock_guard lock(mu_);
    --running_;
    dirty_ = true;
    last_end_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
}

int MemoryKeeper::trims() const {
  std::lock_guard lock(mu_);
  return trims_;
}

void MemoryKeeper::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!dirty_ || running_ > 0) {
      cv_.wait(lock);
      continue;
    }
    const auto due = last_end_ + idle_after_;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    dirty_ = false;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    ++trims_;
  }
}

}  // namespace grafana
