// Search jobs of the simulated service and the result pages they answer
// with. A job is created by a query, keeps the events and time range it
// started with, reports "running" until its delay has passed, and then its
// final status. Job ids are "job-1", "job-2", ... in creation order.
//
// JobTable is thread-safe. Job and Page are plain values; MakePage is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "event_set.h"
#include "sim_config.h"

namespace quarlo_sim {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Job {
  std::string id;
  SteadyTime ready_at;
  std::shared_ptr<const EventSet> events;
  double earliest = 0;  // time range for generated events, seconds since the epoch
  double latest = 0;
  bool canceled = false;
};

class JobTable {
 public:
  Job Create(std::shared_ptr<const EventSet> events, double earliest, double latest, int64_t delay_ms);
  std::optional<Job> Find(std::string_view id) const;
  // Marks the job canceled; false when there is no such job.
  bool Cancel(std::string_view id);
  // Forgets all jobs and starts numbering again at job-1.
  void Clear();

 private:
  mutable std::mutex mu_;
  uint64_t next_id_ = 1;                    // guarded by mu_
  std::map<std::string, Job, std::less<>> jobs_;  // guarded by mu_
};

// A result page: the header line, then, once the job has completed, events
// [begin, end) of the job, each line ending in LF. The events are written
// only when the page is sent, so a large page need not be held whole.
struct Page {
  std::string header;  // with its LF
  std::shared_ptr<const EventSet> events;
  size_t begin = 0, end = 0;
  double earliest = 0, latest = 0;

  // The page's length in bytes.
  size_t size() const;
  // Appends event lines from event index `from` until `out` holds at least
  // `want` bytes or the events end; returns the index of the next event.
  size_t AppendEvents(size_t from, size_t want, std::string* out) const;
  std::string ToString() const;
};

// The page for `job` at instant `now`, with events [offset, offset + limit).
Page MakePage(const Job& job, const SimConfig& config, uint64_t offset, uint64_t limit, SteadyTime now);

}  // namespace quarlo_sim
