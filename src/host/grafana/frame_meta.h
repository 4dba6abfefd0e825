// FrameMeta is the part of a data frame's "meta" object that this host layer
// offers: the visualisation Grafana should prefer for the frame, notices
// shown above it, and the query text the data source executed (shown in the
// query inspector). A frame carries it optionally (Frame::meta); the Arrow
// writer puts its JSON form into the schema metadata under "meta", and a
// frame without it has no such key at all.
//
// FrameMetaJson writes the members as Grafana's decoder reads them and in the
// order its own SDK writes them: "typeVersion" always ([0,0] unless set), the
// others only when set; a notice is {"severity":..,"text":..}. Severities are the
// three Grafana accepts ("info", "warning", "error"); any other would fail
// the whole frame's decode on Grafana's side, so none can be written.
//
// Plain value types and a pure function; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace grafana {

enum class NoticeSeverity { kInfo, kWarning, kError };

struct Notice {
  NoticeSeverity severity = NoticeSeverity::kInfo;
  std::string text;

  bool operator==(const Notice&) const = default;
};

struct FrameMeta {
  // "graph", "table", "logs", ...; empty leaves the choice to Grafana.
  std::string preferred_visualisation_type;
  std::vector<Notice> notices;
  // Empty writes nothing.
  std::string executed_query_string;
  // The data-plane frame type ("timeseries-multi", "numeric-long", ...) and
  // its version; an empty type is not written.
  std::string type{};
  std::array<uint32_t, 2> type_version{0, 0};
  // The plugin's own "custom" object as JSON text, written as it is; the
  // caller makes it valid JSON (a bad one fails the frame's decode in
  // Grafana). Empty writes nothing.
  std::string custom_json{};

  bool operator==(const FrameMeta&) const = default;
};

// "info", "warning" or "error".
std::string_view NoticeSeverityName(NoticeSeverity severity);

// The "meta" value: compact JSON, strings escaped as json_writer.h does.
std::string FrameMetaJson(const FrameMeta& meta);

}  // namespace grafana
