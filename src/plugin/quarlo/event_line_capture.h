// Keeps the text of every event of a page while the events go on to the
// frame builder, for the logs form, which shows an event's own JSON text as
// its line when the event lacks the message member (logs_frame.h). Belongs
// to the thread that reads the page, as the sink it wraps.
#pragma once

#include <string>
#include <vector>

#include "grafana/error.h"
#include "quarlo/frame_meter.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"

namespace quarlo {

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

}  // namespace quarlo
