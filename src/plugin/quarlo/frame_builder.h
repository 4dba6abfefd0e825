// Building the results frame from result-page events. Each event becomes one
// row; row r of every column holds event r's value or null, counting events
// across all pages of one query. Columns are discovered from the events: a
// member name becomes a column the first time it brings a usable value, typed
// by that value (boolean, number, string, or time for a "_time" that reads as
// seconds since the epoch, which is stored under the name "Time"). Objects and
// arrays are stored as their compact JSON text (internal/flatten.h). A value of
// another type than its column's is stored as null; a null first value
// creates no column and is reported with a Warn line. Every number moves its
// column's display range (min/max), whatever the column's type.
//
// An event that names a member twice keeps the last value, as a JSON object
// does. A member "Time" beside a "_time" that converts both land in the
// column "Time"; the one later in the event wins, so every column gets
// exactly one entry per event.
//
// FrameBuilder is the fast form: a PageEventSink that builds rows while the
// page is parsed. Since a later bad line voids the page, everything seen from
// outside (the Warn and Debug lines, the results counter) waits for Commit,
// which the caller calls once the page was read without failure. A page
// that fails to parse fails its query: the frame and the builder are then
// dropped, not reused. Names and strings without escapes are taken from
// the line as they stand (internal/padded_text.h). The header's totalEventCount, when
// given, only sizes the columns ahead.
//
// One query's frame keeps to its budget (frame_meter.h): cells, columns
// and the bytes of their names, text, and its share of the process's memory
// budget, drawn through the frame's own reservation. An event that would
// pass any of them fails its page (OnEvent fails, status() says why), and
// with it the query. Names are checked as they are met, so an event with a
// million members fails at the budget's first name past twice the column
// limit without keeping the rest; names that never bring a value count
// there too.
//
// With a call context set, the builder notices the call's end every
// kCancelCheckMembers members (a few microseconds of work): OnEvent then
// fails with the cancellation, so that a huge event does not keep a core
// busy after the caller has gone.
//
// A FrameBuilder and its frame belong to one thread at a time.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/frame_meter.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"

namespace quarlo {

// How many members are read between two looks at the call's end.
inline constexpr size_t kCancelCheckMembers = 1024;

class FrameBuilder final : public PageEventSink {
 public:
  // Decides from a page's header whether its events are taken.
  using PageFilter = std::function<bool(const JsonValue& header)>;

  // Builds into `frame`, which must outlive the builder and have no fields
  // yet. `query_type` labels the results counter. Without `accept` every
  // page's events are taken.
  FrameBuilder(grafana::Frame* frame, std::string query_type, PageFilter accept = {}, FrameBudget budget = {});
  ~FrameBuilder() override;
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;

  // PageEventSink. WantEvents starts a page.
  bool WantEvents(const JsonValue& header) override;
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override;
  void OnEmptyEvent() override;
  void DiscardEvent() override;
  grafana::Status status() const override;

  // Ends the current page once it is known good: writes its Warn and Debug
  // lines in event order, adds its events to the results counter, and logs
  // "after processing events" with `total_event_count` and `status` from the
  // header. Does nothing for a page whose events were not taken. Returns the
  // number of events collected.
  int64_t Commit(int64_t total_event_count, std::string_view status);

  // Events collected so far, those of the current page included.
  int64_t events_collected() const;

  // The call whose end stops the work (see above); null (the default):
  // never stops. `ctx` must outlive the builder.
  void set_context(const grafana::CallContext* ctx);

  // The meter of the frame's budget, for text kept beside the frame for it
  // (logs_frame.h) and the frame's final measure.
  FrameMeter& meter();

 private:
  // The builder's state and rules (frame_builder.cc), over the name table
  // and JSON token helpers of internal/.
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Brings every column to `event_count` entries with nulls, logging
// "extending field length" (fieldName, len) for each column it extends.
void PadFieldsToEventCount(grafana::Frame& frame, int64_t event_count);

}  // namespace quarlo
