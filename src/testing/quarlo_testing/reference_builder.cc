#include "quarlo_testing/reference_builder.h"

#include <string>

#include "quarlo/frame_builder.h"

namespace quarlo_testing {

using quarlo::JsonValue;

int64_t AppendEventsToFrame(grafana::Frame& frame, const std::vector<JsonValue>& events, int64_t offset,
                            std::string_view query_type, int64_t total_event_count, std::string_view status) {
  quarlo::FrameBuilder builder(&frame, std::string(query_type), offset);
  builder.BeginPage();
  for (const JsonValue& event : events) builder.AddEvent(event);
  return builder.Commit(total_event_count, status);
}

JsonValue FlattenNestedObjectToString(const JsonValue& value) {
  if (value.is_object() || value.is_array()) return JsonValue::String(value.ToJson());
  return value;
}

}  // namespace quarlo_testing
