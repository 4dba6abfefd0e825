// The plain parse of a result page, for tests, fuzzers and tools: the
// page's header and its events as JSON values. The plugin reads pages only
// into a sink (quarlo/result_page.h); here the same PageReader hands the
// events to an EventCollector, which keeps each one, so that what tests
// compare is what the plugin parses. The functions are stateless; an
// EventCollector belongs to one thread at a time. Failure texts are the page
// reader's.
#pragma once

#include <simdjson.h>

#include <vector>

#include "grafana/error.h"
#include "quarlo/json_value.h"
#include "quarlo/padded_body.h"
#include "quarlo/result_page.h"

namespace quarlo_testing {

struct ParsedPage {
  quarlo::JsonValue Header;               // an object; empty when line 0 is empty or null
  std::vector<quarlo::JsonValue> Events;  // objects; empty when a sink took the events
};

// A sink that takes every page's events and keeps each as a JSON object,
// in page order (an object without members for a null line).
class EventCollector final : public quarlo::PageEventSink {
 public:
  bool WantEvents(const quarlo::JsonValue&) override { return true; }
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override;
  void OnEmptyEvent() override { events_.push_back(quarlo::JsonValue::MakeObject()); }
  // An event is kept only once it was read whole, so a failed one left
  // nothing to forget.

  std::vector<quarlo::JsonValue>& events() { return events_; }

 private:
  std::vector<quarlo::JsonValue> events_;
};

// Parses `body` whole; with a sink, events go to it instead of into Events.
grafana::Result<ParsedPage> ParseResultPage(const quarlo::PaddedBody& body, quarlo::PageEventSink* sink = nullptr);

}  // namespace quarlo_testing
