/*
 * Reads the query document into a QuarloQuery and writes part of it back as JSON for logs. The
 * decoder fills the fields through pointers, so maxEvents goes through a plain integer and becomes
 * an optional only after a successful decode.
 */
#include "quarlo/quarlo_query.h"

#include <array>
#include <limits>

#include "grafana/json_writer.h"
#include "quarlo/go_json.h"

namespace quarlo {

grafana::Result<QuarloQuery> DecodeQuarloQuery(std::string_view json) {
  QuarloQuery query;
  // Below every value maxEvents may hold, so that it tells "absent".
  constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();
  int64_t max_events = kAbsent;
  const std::array<gojson::Member, 6> members = {{
      {"type", &query.type},
      {"query", &query.query},
      {"savedSearchId", &query.saved_search_id},
      {"maxEvents", &max_events},
      {"context", &query.context},
      {"format", &query.format},
  }};
  if (auto decoded = gojson::Decode(json, {"settings", "QuarloQuery"}, members); !decoded) {
    return std::unexpected(decoded.error());
  }
  if (max_events != kAbsent) query.max_events = max_events;
  return query;
}

// The event limit, context and format are left out, so log lines made from this don't show them.
std::string QuarloQueryJson(const QuarloQuery& q) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("type");
  w.String(q.type);
  w.Key("query");
  w.String(q.query);
  w.Key("savedSearchId");
  w.String(q.saved_search_id);
  w.EndObject();
  return out;
}

}  // namespace quarlo
