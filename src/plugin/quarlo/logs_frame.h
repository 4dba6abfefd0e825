// The logs form of the results frame. A query asks for it with the query
// document's "format": "logs" ("table", "" or no "format" keeps the table
// form; "time_series" asks for time series, time_series_frame.h); with
// it the frame carries what Grafana's logs view reads, and no
// two of its fields share a name:
//  - the line: Grafana takes the first string column. When every event has
//    the message member (jsonData "messageField", default "_raw") as text,
//    that column moves to the front of the string columns. Otherwise a
//    column "line" takes that place, holding per row the message where the
//    event has it as text and the event's compact JSON text where not, so
//    that no row shows an empty line; the message column stays as it is;
//  - the level: the member named by jsonData "levelField" (default "level")
//    becomes the column "level", the name Grafana colours rows by; rows
//    without it fall back to the event's own "level", which itself is kept
//    as "event.level". A levelField naming the time member leaves the time
//    column alone, with a notice;
//  - the row key: Grafana keys rows by a field "id". When the events' "id"
//    values are missing in some rows or repeat, they are kept as "event.id"
//    and "id" holds a key unique within the frame, made from the row's time
//    and line;
//  - the time: a frame with a time column asks Grafana for its logs view.
//    One without (no event's "_time" reads as a time) is left for a table,
//    which shows it, with a warning notice saying why; rows without a time
//    in a timed frame are explained by a warning notice as well.
// A name a step needs that is already taken gets "_2", "_3", ... appended.
//
// Failure texts: `invalid query format "X": use "table", "logs" or "time_series"`, and the
// JSON reader's own messages for a "format" that is not a string
// (go_json.h).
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

enum class ResultFormat { kTable, kLogs, kTimeSeries };

// The "format" of a query document.
grafana::Result<ResultFormat> DecodeResultFormat(std::string_view query_json);

// The logs members of a data source's jsonData, decoded with the rest of the
// settings (settings.h); an absent, null or empty member keeps its default.
struct LogsSettings {
  std::string message_field = "_raw";
  std::string level_field = "level";
};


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
  grafana::Status status() const override { return inner_->status(); }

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
// preferred visualisation to "logs" when the frame has a time, and adds the
// notices (creating the meta if needed).
void ShapeLogsFrame(grafana::Frame& frame, const LogsSettings& settings, const std::vector<std::string>& lines);

// `base` when no field of `frame` has that name, else the first free one of
// base_2, base_3, ...
std::string FreeFieldName(const grafana::Frame& frame, std::string_view base);

// The message member `key` of the event text `line` when it is a string
// there (the last one when the name repeats); nullopt otherwise.
std::optional<std::string> MessageOf(std::string_view line, std::string_view key);

// The notice texts about times, for a logs frame of `rows` rows of which
// `untimed` have no time (all of them: the frame has no time column).
std::string NoTimeNotice();
std::string SomeUntimedNotice(size_t untimed, size_t rows);

}  // namespace quarlo
