#include "quarlo/quarlo_query.h"

#include <array>

#include "grafana/json_writer.h"
#include "quarlo/go_json.h"

namespace quarlo {

grafana::Result<QuarloQuery> DecodeQuarloQuery(std::string_view json) {
  QuarloQuery query;
  const std::array<gojson::Member, 3> members = {{
      {"type", &query.type},
      {"query", &query.query},
      {"savedSearchId", &query.saved_search_id},
  }};
  if (auto decoded = gojson::Decode(json, {"settings", "QuarloQuery"}, members); !decoded) {
    return std::unexpected(decoded.error());
  }
  return query;
}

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
