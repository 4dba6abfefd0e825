// The plugin-specific part of one data query, decoded from the query's JSON
// document by the Go rules of go_json.h (as the settings document is): a key
// fills the member with the same name, or failing that one that differs only
// in letter case; unknown keys are ignored; a value of the wrong JSON type
// fails the whole decode. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/json_value.h"

namespace quarlo {

// The plugin-specific part of one data query.
struct QuarloQuery {
  std::string type;
  std::string query;
  std::string saved_search_id;
  // "maxEvents": the most events the query returns; nullopt when absent or
  // null. Checked against its range by the executor (query.h).
  std::optional<int64_t> max_events{};
  // "context": the log context asked for (log_context.h); null when absent.
  JsonValue context{};
  // "format": the form of the results as asked, checked by the executor
  // (result_format.h); "" when absent.
  std::string format{};
};

// Decodes a query document; the error is the reader's
// message (the caller adds its own prefix).
grafana::Result<QuarloQuery> DecodeQuarloQuery(std::string_view json);

// The record as JSON ({"type":..,"query":..,"savedSearchId":..}), for logs.
std::string QuarloQueryJson(const QuarloQuery& q);

}  // namespace quarlo
