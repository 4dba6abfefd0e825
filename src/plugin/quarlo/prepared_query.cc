/*
 * Turns one Grafana query into either a response that ends it or a PreparedQuery holding its
 * request parameters. Each check returns at once, so later steps can rely on earlier ones: the
 * type is known, maxEvents is in range and the log context is decoded before a parameter is set.
 * The ad-hoc branch builds a text and a time window, the other one sends a saved search's id.
 */
#include "quarlo/prepared_query.h"

#include <cstdint>
#include <tuple>

#include "grafana/logger.h"
#include "quarlo/data_responses.h"
#include "quarlo/interval_macros.h"
#include "quarlo/metrics.h"
#include "quarlo/query_text.h"
#include "quarlo/time_convert.h"

namespace quarlo {
namespace {

constexpr std::string_view kAdhoc = "adhoc";

}  // namespace

std::variant<grafana::DataResponse, PreparedQuery> BeginQuery(const grafana::DataQuery& query) {
  auto decoded = DecodeQuarloQuery(query.json);
  if (!decoded) return ErrorResponse(grafana::Format1("failed to unmarshal QuarloQuery: %v", decoded.error().message()));
  grafana::log::Debug("query", {{"quarloQuery", grafana::log::Value::Raw(QuarloQueryJson(*decoded))}});

  auto format = ParseResultFormat(decoded->format);
  if (!format) return ErrorResponse(grafana::Format1("failed to unmarshal QuarloQuery: %v", format.error().message()));

  // The decoded query is moved away here, so the log line above has to come first; from now on
  // prepared.query holds it.
  PreparedQuery prepared{std::move(*decoded), {}, FrameResponse(query.ref_id), *format};
  // A query that can't run isn't answered with an error: the empty results frame goes back and the
  // reason goes to the debug log.
  if (auto can_run = CanRunQuery(prepared.query); !can_run) {
    grafana::log::Debug("can't run query", {{"err", can_run.error()}});
    return std::move(prepared.response);
  }
  if (prepared.query.max_events &&
      (*prepared.query.max_events < 1 || *prepared.query.max_events > kMaxEventsLimit)) {
    return ErrorResponse("invalid maxEvents " + std::to_string(*prepared.query.max_events) +
                         ": use a whole number from 1 to " + std::to_string(kMaxEventsLimit));
  }
  prepared.max_events = prepared.query.max_events;
  auto context = DecodeLogContext(prepared.query.context);
  if (!context) return ErrorResponse(context.error().message());
  prepared.context = *context;
  if (prepared.context) prepared.format = ResultFormat::kLogs;
  IncrementQueries(prepared.query.type);

  if (prepared.query.type == kAdhoc) {
    // Macros are replaced before the size check, so the limit applies to the expanded text.
    const std::string text = ReplaceIntervalMacros(prepared.query.query, query.interval_ms);
    // Not quoted back: the text may be anything up to the host's 16 MiB.
    if (text.size() > kMaxQueryTextBytes) {
      return ErrorResponse("the search text is too long: " + std::to_string(text.size()) + " bytes, at most " +
                           std::to_string(kMaxQueryTextBytes) + " can be sent");
    }
    int64_t earliest = UnixSeconds(query.time_range.from_ms), latest = UnixSeconds(query.time_range.to_ms);
    if (prepared.context) {
      std::tie(earliest, latest) = ContextWindow(*prepared.context, query.time_range.from_ms, query.time_range.to_ms);
    }
    SetParam(prepared.params, "query", PrepareQuery(text));
    SetParam(prepared.params, "earliest", std::to_string(earliest));
    SetParam(prepared.params, "latest", std::to_string(latest));
  } else {
    // CanRunQuery lets through only "adhoc" and "saved", so this is a saved search; no time range
    // is sent with it.
    SetParam(prepared.params, "queryId", prepared.query.saved_search_id);
  }
  grafana::log::Debug("running query", {{"queryParams", grafana::log::Value::Raw(RequestParamsJson(prepared.params))}});
  return prepared;
}

}  // namespace quarlo
