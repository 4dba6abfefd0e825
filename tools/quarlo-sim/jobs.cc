/*
 * Keeps the table of search jobs and turns a job into a result page. Callers get copies of jobs
 * from the table, so MakePage works without the lock and does not see a cancellation made after
 * its copy was taken. MakePage fixes the header text and the range of events; the Page methods
 * later render those events from the shared set, either in pieces or as one string.
 */
#include "jobs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json_text.h"

namespace quarlo_sim {

Job JobTable::Create(std::shared_ptr<const EventSet> events, double earliest, double latest, int64_t delay_ms) {
  Job job;
  job.ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  job.events = std::move(events);
  job.earliest = earliest;
  job.latest = latest;
  // The lock starts here because only the number and the map are shared. The id must be set before
  // the job is stored, as it is the key.
  std::lock_guard lock(mu_);
  job.id = "job-" + std::to_string(next_id_++);
  jobs_[job.id] = job;
  return job;
}

std::optional<Job> JobTable::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

bool JobTable::Cancel(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  it->second.canceled = true;
  return true;
}

void JobTable::Clear() {
  std::lock_guard lock(mu_);
  jobs_.clear();
  next_id_ = 1;
}

size_t Page::size() const { return header.size() + events->LinesSize(begin, end, earliest, latest); }

// Adds whole lines, so `out` may pass `want` by part of a line. What `out` already holds counts
// too: if that reaches `want`, nothing is added and the starting index comes back.
size_t Page::AppendEvents(size_t from, size_t want, std::string* out) const {
  size_t i = std::max(from, begin);
  while (i < end && out->size() < want) {
    events->AppendLines(i, i + 1, earliest, latest, out);
    ++i;
  }
  return i;
}

std::string Page::ToString() const {
  std::string body;
  body.reserve(size());
  body.append(header);
  events->AppendLines(begin, end, earliest, latest, &body);
  return body;
}

Page MakePage(const Job& job, const SimConfig& config, uint64_t offset, uint64_t limit, SteadyTime now) {
  std::string status;
  bool finished = true;
  std::string total;
  // Cancellation is tested before the delay, so a job canceled while running reports finished at
  // once.
  if (job.canceled) {
    status = "canceled";
    total = "0";
  } else if (now < job.ready_at) {
    status = "running";
    finished = false;
    total = "-1";
  } else {
    status = config.job_status;
    total = config.total_event_count.value_or(std::to_string(job.events->size()));
  }

  Page page;
  page.events = job.events;
  page.earliest = job.earliest;
  page.latest = job.latest;
  // Otherwise begin and end both stay 0 and the page is a header alone, as for an offset past the
  // last event.
  if (finished && !job.canceled && status == "completed" && offset < job.events->size()) {
    page.begin = static_cast<size_t>(offset);
    if (offset == 0 && config.first_page_limit > 0) {
      limit = std::min<uint64_t>(limit, static_cast<uint64_t>(config.first_page_limit));
    }
    if (config.page_limit > 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(config.page_limit));
    // Taking the smaller count before adding avoids overflow with a huge limit: with 5000 events,
    // offset 4990 and limit 100, min(100, 10) gives end 5000.
    page.end = page.begin + static_cast<size_t>(std::min<uint64_t>(limit, job.events->size() - offset));
  }
  std::string& head = page.header;
  if (config.header_override) {
    head.append(*config.header_override);
  } else {
    std::vector<std::pair<std::string, std::string>> members;
    std::string job_json = "{\"id\":";
    AppendJsonString(&job_json, job.id);
    job_json.append(",\"status\":");
    AppendJsonString(&job_json, status);
    job_json.push_back('}');
    members.emplace_back("job", std::move(job_json));
    members.emplace_back("isFinished", finished ? "true" : "false");
    members.emplace_back("totalEventCount", std::move(total));
    // Values are raw JSON and go in unquoted. A name already present keeps its place and gets the
    // new value, so no member appears twice.
    for (const auto& [name, raw] : config.header_extra) {
      auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
      if (same != members.end()) same->second = raw;
      else members.emplace_back(name, raw);
    }
    head.push_back('{');
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) head.push_back(',');
      AppendJsonString(&head, members[i].first);
      head.push_back(':');
      head.append(members[i].second);
    }
    head.push_back('}');
  }
  head.push_back('\n');
  return page;
}

}  // namespace quarlo_sim
