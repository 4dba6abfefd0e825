/*
 * Builds a frame's metadata as one compact JSON object, appended through a single writer in a
 * fixed member order. Each key must be followed directly by its value, and each object or array
 * closed before the next member. Severities pass through a fixed mapping to words.
 */
#include "grafana/frame_meta.h"

#include "grafana/json_writer.h"

namespace grafana {

std::string_view NoticeSeverityName(NoticeSeverity severity) {
  switch (severity) {
    case NoticeSeverity::kInfo: return "info";
    case NoticeSeverity::kWarning: return "warning";
    case NoticeSeverity::kError: return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "info";
}

std::string FrameMetaJson(const FrameMeta& meta) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  if (!meta.type.empty()) {
    w.Key("type");
    w.String(meta.type);
  }
  // Grafana's own writer always has it; readers that check the version see
  // the one they know.
  w.Key("typeVersion");
  w.BeginArray();
  w.Int(meta.type_version[0]);
  w.Int(meta.type_version[1]);
  w.EndArray();
  if (!meta.custom_json.empty()) {
    w.Key("custom");
    // Inserted unescaped; writing it as a string would turn the object into quoted text.
    w.Raw(meta.custom_json);
  }
  // An empty list omits the key instead of writing [].
  if (!meta.notices.empty()) {
    w.Key("notices");
    w.BeginArray();
    for (const Notice& notice : meta.notices) {
      w.BeginObject();
      w.Key("severity");
      w.String(NoticeSeverityName(notice.severity));
      w.Key("text");
      w.String(notice.text);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!meta.preferred_visualisation_type.empty()) {
    w.Key("preferredVisualisationType");
    w.String(meta.preferred_visualisation_type);
  }
  if (!meta.executed_query_string.empty()) {
    w.Key("executedQueryString");
    w.String(meta.executed_query_string);
  }
  w.EndObject();
  return out;
}

}  // namespace grafana
