// Reading one result page of the search service: newline-delimited JSON
// whose line 0 is the job header and every later non-empty line one event
// object. Lines are split at LF only; empty pieces are skipped but counted;
// a piece that is not one JSON object (or null) with nothing but JSON white
// space around it fails the page with "failed to parse json at line %d: %s"
// (the 1-based piece number and the raw piece).
//
// The page is parsed in one pass. The header is materialised as a JsonValue;
// events go either into a list of JsonValues (the plain form) or, for speed,
// straight to a PageEventSink while they are parsed. A caller using a sink
// must treat everything the sink saw as void when the parse fails.
// Stateless; any thread.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "quarlo/json_value.h"

namespace quarlo {

struct SearchQueryResult {
  JsonValue Header;               // an object; empty when line 0 is empty or null
  std::vector<JsonValue> Events;  // objects; empty when a sink took the events
};

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  // Called once with the header, before any event. True: hand the events to
  // OnEvent; false: only check that they parse.
  virtual bool WantEvents(const JsonValue& header) = 0;
  // One event line's object, members in document order (a name may repeat;
  // the last value counts). Must read every member's value fully; returns
  // a simdjson error when the line turns out to be malformed, which fails
  // the page.
  virtual simdjson::error_code OnEvent(simdjson::ondemand::object& event) = 0;
  // An event line holding the literal null: an event without members.
  virtual void OnEmptyEvent() = 0;
};

// A response body with the zero padding simdjson needs after the data.
class PaddedBody {
 public:
  PaddedBody() = default;
  explicit PaddedBody(std::string_view bytes);
  std::string_view view() const { return std::string_view(data_.data(), size_); }
  // Grows the buffer for `n` more bytes and returns where to write them.
  char* Append(size_t n);
  // Makes room for `n` more bytes without changing size(), so that a body of
  // announced length is read without being moved again.
  void Reserve(size_t n);
  size_t size() const { return size_; }

 private:
  std::string data_;  // size_ bytes, then at least SIMDJSON_PADDING zero bytes
  size_t size_ = 0;
};

// Parses `body`; with a sink, events go to it instead of into Events.
grafana::Result<SearchQueryResult> ParseResultPage(const PaddedBody& body, PageEventSink* sink = nullptr);

}  // namespace quarlo
