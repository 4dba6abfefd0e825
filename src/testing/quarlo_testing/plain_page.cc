/*
 * Parses a body with one Feed call, then joins the header from Finish with the events held by a
 * local collector, which stays empty when the caller brings a sink.
 */
#include "quarlo_testing/plain_page.h"

#include <utility>

namespace quarlo_testing {

simdjson::error_code EventCollector::OnEvent(simdjson::ondemand::object& event) {
  quarlo::JsonValue value;
  if (simdjson::error_code e = quarlo::ReadJsonObject(event, 1, &value)) return e;
  events_.push_back(std::move(value));
  return simdjson::SUCCESS;
}

grafana::Result<ParsedPage> ParseResultPage(const quarlo::PaddedBody& body, quarlo::PageEventSink* sink) {
  EventCollector collector;
  quarlo::PageReader reader(sink != nullptr ? sink : &collector);
  // The body's own padding follows its bytes.
  reader.Feed(body.view().data(), body.size(), simdjson::SIMDJSON_PADDING);
  auto read = reader.Finish();
  // A failure returns here, dropping any events collected before it.
  if (!read) return grafana::Fail(std::move(read.error()));
  return ParsedPage{std::move(read->Header), std::move(collector.events())};
}

}  // namespace quarlo_testing
