// SimConfig is the simulated service's behaviour that tests may change while
// it runs: credentials, token lifetime, job delay, the events jobs answer
// with, the saved searches, and overrides of the page header. It starts from
// the command line and is changed by POST /__sim/config.
//
// SimConfig is a plain value; the server guards the live copy with its lock
// and hands copies (cheap: events are shared) to request handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_set.h"
#include "grafana/error.h"

namespace quarlo_sim {

struct SimConfig {
  std::string client_id = "sim-client";
  std::string client_secret = "sim-secret";
  int64_t token_lifetime_s = 3600;
  int64_t job_delay_ms = 0;
  std::shared_ptr<const EventSet> events = EventSet::Generate(100, 1);

  // Saved searches: each item's JSON text as listed, and the ids a query may name.
  std::vector<std::string> saved_items;
  std::set<std::string, std::less<>> saved_ids;

  // The status a job ends with; anything but "completed" carries no events.
  std::string job_status = "completed";
  // Raw JSON sent as "totalEventCount" of a finished job instead of the real count.
  std::optional<std::string> total_event_count;
  // The most events a page from offset 0 brings (0: no cap), so that a query
  // has to page on: a first page of 4 000, then 10 000 more.
  int64_t first_page_limit = 0;
  // The most events any page brings (0: no cap); with a huge total_event_count,
  // a client that trusts the total pages on for a long time.
  int64_t page_limit = 0;
  // Raw JSON members merged into every header (replacing members of the same name).
  std::vector<std::pair<std::string, std::string>> header_extra;
  // Raw text sent as the header line instead of the header.
  std::optional<std::string> header_override;

  // Replaces the saved searches by these ids, named "name" when given.
  void SetSavedIds(const std::vector<std::pair<std::string, std::string>>& ids_and_names);

  // Applies the members of a JSON object (see README.md) to this config.
  // On failure nothing is changed.
  grafana::Status Apply(std::string_view json);
};

}  // namespace quarlo_sim
