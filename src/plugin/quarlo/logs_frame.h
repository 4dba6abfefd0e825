// The logs form of the results frame. A query asks for it with the query
// document's "format": "logs" ("table", "" or no "format" keeps the table
// form); with it the frame asks Grafana for its logs visualisation, and
// carries what Grafana's logs view reads:
//  - the log line: the data source's jsonData "messageField" (default
//    "_raw") names the event member holding it; that string column moves to
//    the front of the string columns, since Grafana takes the first string
//    column as the line. When the events have no such string member, a
//    "line" column in that place holds each event's compact JSON text;
//  - the level: the member named by jsonData "levelField" (default "level")
//    is offered as the column "level", the name Grafana colours by, ahead
//    of any member already called "level";
//  - every other column stays as it is, the time column included.
//
// Failure texts: `invalid query format "X": use "table" or "logs"`, and the
// JSON reader's own messages for a "format", "messageField" or "levelField"
// that is not a string (go_json.h).
//
// Decoding and shaping are pure functions; any thread. An EventLineCapture
// belongs to the thread that reads the page, as the sink it wraps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/frame_meter.h"
#include "quarlo/result_page.h"

namespace quarlo {

enum class ResultFormat { kTable, kLogs };

// The "format" of a query document.
grafana::Result<ResultFormat> DecodeResultFormat(std::string_view query_json);

struct LogsSettings {
  std::string message_field = "_raw";
  std::string level_field = "level";
};

// The logs members of a data source's jsonData; an absent, null or empty
// member keeps its default.
grafana::Result<LogsSettings> DecodeLogsSettings(std::string_view json_data);

// Passes every call on to `inner` and keeps each event's compact JSON text
// in event order ("{}" for a null event line), so that a
// frame whose events lack the message member still gets its line. Each
// text kept is charged twice to `meter` (when given), as it may become the
// line column too; an event it does not fit fails as the meter says.
class EventLineCapture final : public PageEventSink {
 public:
  explicit EventLineCapture(PageEventSink* inner, FrameMeter* meter = nullptr) : inner_(inner), meter_(meter) {}

  bool WantEvents(const JsonValue& header) override;
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override;
  void OnEmptyEvent() override;
  void DiscardEvent() override;
  std::optional<grafana::Error> Failure() const override { return inner_->Failure(); }

  // The texts of the events handed on, one per row the inner sink added.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  PageEventSink* const inner_;
  FrameMeter* const meter_;
  bool taking_ = false;  // the current page's events are handed on
  std::vector<std::string> lines_;
};

// Gives `frame` (the complete results frame) its logs form as described
// above; `lines` are the events' texts, one per row. Sets the frame meta's
// preferred visualisation to "logs" (creating the meta if needed).
void ShapeLogsFrame(grafana::Frame& frame, const LogsSettings& settings, const std::vector<std::string>& lines);

}  // namespace quarlo
