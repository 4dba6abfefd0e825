// The query executor's first stage for one Grafana data query: decode its
// JSON into a QuarloQuery, create the empty "results" frame, validate the
// query (query_text.h), count it, and build the request parameters of its
// first search request. The search job loop continues from the
// PreparedQuery this stage hands over. Besides the process-wide counters
// nothing is shared; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "grafana/backend.h"
#include "quarlo/log_context.h"
#include "quarlo/quarlo_query.h"
#include "quarlo/result_format.h"
#include "quarlo/request_params.h"

namespace quarlo {

// A query that passed validation and was counted, ready for its search.
struct PreparedQuery {
  QuarloQuery query;
  RequestParams params;             // "query", "earliest", "latest" or "queryId"
  grafana::DataResponse response;   // the frame response with the empty results frame
  ResultFormat format = ResultFormat::kTable;
  // "maxEvents" once checked: the most events the query returns, its pages
  // asking for no more than are still wanted; nullopt pages as always.
  std::optional<int64_t> max_events{};
  // The log context asked for; its results are always in the logs form.
  std::optional<LogContext> context{};
};

// The range of "maxEvents"; a value outside it fails the query with
// "invalid maxEvents N: use a whole number from 1 to 10000".
inline constexpr int64_t kMaxEventsLimit = 10000;

// Runs the first stage; an ad-hoc text has its interval macros replaced
// from the query's interval (interval_macros.h). Gives the response that
// already ends the query or the prepared query. Ending responses: the error
// response "failed to unmarshal QuarloQuery: %v" for undecodable JSON or an
// unknown "format" (result_format.h); the frame response with the empty
// results frame for a query that cannot run (query_text.h); the error
// response for an over-long search text, a "maxEvents" out of range or an
// unusable "context" (log_context.h). None of them is counted. Logs
// "query", "can't run query" and "running query" at Debug level.
std::variant<grafana::DataResponse, PreparedQuery> BeginQuery(const grafana::DataQuery& query);

// The longest ad-hoc search text that is sent; a longer one fails with "the
// search text is too long: N bytes, at most 262144 can be sent".
inline constexpr size_t kMaxQueryTextBytes = 256 << 10;

}  // namespace quarlo
