// What the results frame tells beside its rows, in its frame meta: the
// search text that was sent (shown in Grafana's query inspector), and a
// warning when the results stop at the event limit while the job holds more:
//   "Showing the first 10 000 of 250 000 events. Narrow the search or the
//    time range to see the rest."
// or, when the job's total is unknown,
//   "Showing the first 10 000 events; there may be more. Narrow the search
//    or the time range to see the rest."
// When the query's own "maxEvents" set the limit, the warning names it:
//   "Showing the first 500 of 2 000 events: the query's Max events is 500.
//    Raise it, or narrow the search or the time range, to see the rest."
// (and "Showing the first 500 events; there may be more: ..." without a
// total).
// The first number is the rows the frame shows, which passes 10 000 when
// the last page fetched brought more than the limit left room for (a short
// first page, then a full one: "Showing the first 14 000 of ..."). Numbers
// are written in groups of three digits separated by a space.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grafana/frame.h"

namespace quarlo {

// `n` with its digits in groups of three separated by spaces: 250 000.
std::string GroupThousands(int64_t n);

// The limit warning for results that stopped after `collected` events, when
// `collected` reached `limit` and the job's `total` is larger or unknown
// (negative); nullopt otherwise. `query_limit`: the limit is the query's
// "maxEvents".
std::optional<std::string> LimitNoticeText(int64_t collected, int64_t total, int64_t limit,
                                           bool query_limit = false);

// Adds the limit warning (when there is one) and, when not empty, the
// executed query text to the meta of `frame`, creating the meta when either
// is added.
void AddResultsMeta(grafana::Frame& frame, std::string_view executed_query, int64_t collected, int64_t total,
                    int64_t limit, bool query_limit = false);

}  // namespace quarlo
