#include "quarlo/finished_frame.h"

#include <utility>

#include "grafana/logger.h"
#include "quarlo/data_links.h"
#include "quarlo/data_responses.h"
#include "quarlo/field_rows.h"
#include "quarlo/frame_builder.h"
#include "quarlo/logs_frame.h"
#include "quarlo/page_window.h"
#include "quarlo/log_context.h"
#include "quarlo/result_notices.h"
#include "quarlo/search_words.h"
#include "quarlo/time_series_frame.h"

namespace quarlo {
namespace {

// Gives the padded frame of `collected` events its final rows, form and
// meta: a context's rows, or at most "maxEvents" of them; the logs form with
// its "custom" meta; the data links; the limit notice and the search text.
void FinishFrame(grafana::Frame& frame, const PreparedQuery& prepared, const PluginSettings& settings,
                 std::vector<std::string> lines, int64_t collected, int64_t total, const std::string& executed_text) {
  std::vector<size_t> rows;
  if (prepared.context) {
    rows = ContextRows(TimeField(frame), *prepared.context);
  } else if (prepared.max_events && collected > *prepared.max_events) {
    // A service that sends more than was asked for.
    rows.resize(static_cast<size_t>(*prepared.max_events));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  }
  if (prepared.context || !rows.empty()) {
    SelectRows(frame, rows);
    std::vector<std::string> picked;
    picked.reserve(rows.size());
    for (size_t row : rows) picked.push_back(row < lines.size() ? std::move(lines[row]) : std::string("{}"));
    lines = std::move(picked);
  }
  const int64_t limit = prepared.context      ? prepared.context->limit
                        : prepared.max_events ? *prepared.max_events
                                              : kPageLimit;
  if (prepared.format == ResultFormat::kLogs) {
    ShapeLogsFrame(frame, settings.logs, lines);
    frame.meta()->custom_json = LogsMetaCustom(limit, prepared.query.type == "adhoc" ? prepared.query.query : "");
  }
  AttachDataLinks(frame, settings.data_links);
  // A context shows its own few events: the job's total says nothing of them.
  AddResultsMeta(frame, executed_text, prepared.context ? 0 : collected, total, limit,
                 prepared.max_events.has_value());
}

}  // namespace

grafana::DataResponse FinishResponse(PreparedQuery& prepared, const PluginSettings& settings,
                                     std::vector<std::string> lines, int64_t collected, int64_t total,
                                     const std::string& executed_text, FrameMeter& meter) {
  // What the service sent is what fails here: its events, its shape.
  constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;
  grafana::Frame& frame = prepared.response.frames.front();
  PadFieldsToEventCount(frame, collected);
  FinishFrame(frame, prepared, settings, std::move(lines), collected, total, executed_text);
  if (!meter.DropKeptText() || !meter.SetFrameMemory(frame.AllocatedBytes())) {
    return ErrorResponse(meter.status().error().message(), kDownstream);
  }
  if (prepared.format != ResultFormat::kTimeSeries) return std::move(prepared.response);
  // What the search returned cannot be drawn as series: the search's
  // shape, not a fault of the plugin.
  auto series = ToTimeSeriesFrames(frame);
  if (!series) return ErrorResponse(series.error().message(), kDownstream);
  grafana::log::Debug("time series built", {{"series", static_cast<int64_t>(series->size())}});
  // The series hold the budget in place of the table they replace.
  size_t series_bytes = 0;
  for (const grafana::Frame& f : *series) series_bytes += f.AllocatedBytes();
  FrameMeter series_meter(meter.budget(), &series->front().memory());
  if (!series_meter.SetFrameMemory(series_bytes)) {
    return ErrorResponse(series_meter.status().error().message(), kDownstream);
  }
  prepared.response.frames = std::move(*series);
  return std::move(prepared.response);
}

}  // namespace quarlo
