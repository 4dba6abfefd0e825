// MemoryBudget bounds the bytes that the calls of the whole process hold at
// once in their large, data-sized buffers: frames being built and kept until
// their answer is sent, and response bodies being read. Grafana often runs a
// plugin in a container of 1-2 GiB; a process that passes it is killed, and
// every query of every data source goes with it. So each call draws what it
// holds from one budget, and a call that cannot get its share fails on its
// own while the others go on.
//
// The process has one budget, MemoryBudget::Process(). Its limit is chosen
// once, at first use: ConfigureProcessMemoryBudget() (called by Serve before
// serving) reads it from an environment variable such as "512MiB"; without
// one it is half the container's memory limit (cgroup v2 memory.max, v1
// memory.limit_in_bytes), or half the machine's memory, at most 512 MiB,
// when there is no limit. Half, because the process holds more than what is
// drawn: the allocator's spare memory, gRPC's buffers, the parser's index.
//
// A MemoryReservation holds a part of a budget and gives it back when it is
// destroyed. It draws in steps of at least kDrawStep, so that the shared
// counter is touched rarely however finely its owner counts. The last eighth
// of a budget is kept for small holders: a reservation that would hold more
// than an eighth of the limit may not take the budget past seven eighths.
// So however large the calls in progress, a small call still finds room.
//
// Thread rules: MemoryBudget is thread-safe (one atomic counter). A
// MemoryReservation belongs to one thread at a time.
//
// Failure texts: ParseByteSize's `invalid memory size "X": use a number of
// bytes with an optional unit, such as 512MiB or 2GiB`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grafana/error.h"

namespace grafana {

class MemoryBudget {
 public:
  // `source` says where the limit comes from, for messages ("the default").
  explicit MemoryBudget(size_t limit_bytes, std::string source = "set by hand");
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's one budget (see above).
  static MemoryBudget& Process();

  size_t limit() const { return limit_; }
  const std::string& source() const { return source_; }
  // Bytes drawn now, by all holders.
  size_t used() const { return used_.load(std::memory_order_relaxed); }

  // Draws `n` bytes: true, or false (nothing drawn) when they would take the
  // budget past its limit, or past seven eighths of it when the drawing
  // holder would then hold `holder_total` bytes, more than an eighth.
  bool TryDraw(size_t n, size_t holder_total = 0);
  // Gives back `n` bytes drawn before.
  void Give(size_t n);

  // "512 MiB (the default)", for messages.
  std::string Describe() const;

 private:
  const size_t limit_;
  const std::string source_;
  std::atomic<size_t> used_{0};
};

class MemoryReservation {
 public:
  // Draws are taken in steps of this much or more.
  static constexpr size_t kDrawStep = 1 << 20;

  // A reservation on the process's budget, holding nothing yet.
  MemoryReservation() : MemoryReservation(&MemoryBudget::Process()) {}
  explicit MemoryReservation(MemoryBudget* budget) : budget_(budget) {}
  ~MemoryReservation() { Release(); }
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

  // Makes the reservation cover at least `bytes`; what it needs beyond what
  // it holds is drawn, rounded up to kDrawStep (or just what is needed when
  // the budget has no more room for the rounding). False, holding what it
  // held, when the budget refuses.
  bool Cover(size_t bytes);
  // Holds about `bytes` from now: more is drawn as Cover does, and what it
  // holds beyond `bytes` plus one step is given back. False as Cover.
  bool Resize(size_t bytes);
  // Gives everything back.
  void Release();

  size_t held() const { return held_; }
  const MemoryBudget& budget() const { return *budget_; }

 private:
  MemoryBudget* budget_;
  size_t held_ = 0;
};

// Sizes such as "536870912", "512MiB", "512M", "2GiB", "2g", "64KiB"
// (binary units; blanks around the number and unit allowed). Zero and
// sizes that overflow fail too.
Result<size_t> ParseByteSize(std::string_view text);

// "512 MiB", "1.5 GiB", "900 KiB", "12 B": the size in the largest binary
// unit it fills, with one decimal where it is not whole.
std::string FormatByteSize(size_t bytes);

// The memory limit of the cgroup this process runs in: `proc_self_cgroup` is
// the text of /proc/self/cgroup, `cgroup_root` where the cgroup file systems
// are mounted (/sys/fs/cgroup). Nothing when there is no limit ("max", or
// a v1 figure near 2^63) or nothing could be read.
std::optional<size_t> CgroupMemoryLimit(std::string_view proc_self_cgroup, const std::string& cgroup_root);

// The default limit for a container limit and the machine's memory (either
// may be unknown): half the smaller one, at most 512 MiB without a
// container limit, at least 64 MiB.
size_t DefaultMemoryBudget(std::optional<size_t> cgroup_limit, std::optional<size_t> physical_memory);

// Sets the process budget from the environment variable `variable` (its
// value parsed by ParseByteSize), or the default. Call once, before the
// first use of MemoryBudget::Process(); later calls change nothing. Gives
// the budget, and, when the variable held something unreadable, the reason
// (the default is used then).
struct ProcessBudgetChoice {
  size_t limit = 0;
  std::string source;
  std::optional<Error> ignored;  // the variable's value could not be read
};
ProcessBudgetChoice ConfigureProcessMemoryBudget(std::string_view variable);

}  // namespace grafana
