/*
 * Drives the two builds whose frames are meant to be compared. The streaming one keeps a single
 * FrameBuilder across all pages and commits after each page parses; the plain one collects a
 * page's events first and then appends them. In both, the running event count is replaced after
 * each page and sets the final padding, which a failed build never reaches.
 */
#include "quarlo_testing/frame_builds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "quarlo_testing/reference_builder.h"

namespace quarlo_testing {

using quarlo::JsonValue;

int64_t TotalEventCount(const JsonValue& header) {
  const JsonValue* total = header.Find("totalEventCount");
  if (total == nullptr || !total->is_number() || std::isnan(total->as_number())) return -1;
  const double v = total->as_number();
  // Casting a double outside the int64_t range is undefined, so values near the limits saturate
  // first: 1e19 gives the maximum, while 12.9 is cut to 12.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string Status(const JsonValue& header) {
  const JsonValue* job = header.Find("job");
  const JsonValue* status = job ? job->Find("status") : nullptr;
  return status && status->is_string() ? status->as_string() : "";
}

grafana::Result<ParsedPage> ReadInChunks(std::string_view page, const std::vector<size_t>& sizes,
                                         quarlo::PageEventSink* sink) {
  EventCollector collector;
  quarlo::PageReader reader(sink != nullptr ? sink : &collector);
  size_t next = 0;
  for (size_t at = 0; at < page.size();) {
    // Sizes {3, 5} split a 10-byte page into 3, 5 and 2. The list needs a nonzero entry: an empty
    // one divides by zero, and all zeros never advance.
    const size_t n = std::min(sizes[next++ % sizes.size()], page.size() - at);
    auto chunk = std::make_unique<char[]>(n);
    std::memcpy(chunk.get(), page.data() + at, n);
    reader.Feed(chunk.get(), n);
    at += n;
  }
  auto read = reader.Finish();
  if (!read) return grafana::Fail(std::move(read.error()));
  return ParsedPage{std::move(read->Header), std::move(collector.events())};
}

namespace {

void SetFailure(Built& b, const grafana::Error& error) {
  b.ok = false;
  b.error = error.message();
}

}  // namespace

Built BuildStreaming(const std::vector<std::string>& pages, const BuildOptions& options) {
  Built b;
  quarlo::FrameBuilder builder(&b.frame, options.query_type, options.accept, options.budget);
  for (const std::string& page : pages) {
    auto parsed = options.chunks.empty() ? ParseResultPage(quarlo::PaddedBody(page), &builder)
                                         : ReadInChunks(page, options.chunks, &builder);
    if (!parsed) {
      SetFailure(b, parsed.error());
      return b;
    }
    // The builder was the sink, so any event left here means events bypassed it.
    if (!parsed->Events.empty()) {
      SetFailure(b, grafana::Error("the page kept events that its sink took"));
      return b;
    }
    b.events = builder.Commit(TotalEventCount(parsed->Header), Status(parsed->Header));
  }
  quarlo::PadFieldsToEventCount(b.frame, b.events);
  return b;
}

Built BuildPlain(const std::vector<std::string>& pages, const BuildOptions& options) {
  Built b;
  for (const std::string& page : pages) {
    auto parsed = ParseResultPage(quarlo::PaddedBody(page));
    if (!parsed) {
      SetFailure(b, parsed.error());
      return b;
    }
    // The filter runs after parsing, so a malformed page fails the build even if its header would
    // be refused.
    if (options.accept && !options.accept(parsed->Header)) continue;
    auto added = AppendEventsToFrame(b.frame, parsed->Events, b.events, &b.lines, options.budget);
    if (!added) {
      SetFailure(b, added.error());
      return b;
    }
    b.events = *added;
  }
  quarlo::PadFieldsToEventCount(b.frame, b.events);
  return b;
}

}  // namespace quarlo_testing
