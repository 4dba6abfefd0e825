// Log context: the events just before or just after one row of a logs
// result, from the same search. A query document asks for it with
//   "context": {"time": <the row's time, Unix milliseconds>,
//               "timeNs": "<the same in Unix nanoseconds, optional>",
//               "direction": "backward" | "forward", "limit": <1..1000>}
// and gets, in the logs form, the `limit` events nearest to that time on
// that side, nearest first: newest first going backward, oldest first going
// forward, as Grafana's context view lists them. Events at exactly the
// anchor time and events without a time are left out.
//
// An ad-hoc search is run over a window that ends (backward) or starts
// (forward) at the anchor's second; its other end is the query's time range
// when that reaches past the anchor, else one hour from the anchor. The
// service lists events newest first, so going backward the first pages hold
// the nearest events; going forward they are the job's last ones: once the
// job's total is known the pages start kContextTail events before its end,
// and without a total the job is read up to 10 000 events. A saved search
// runs as saved, and its events are picked the same way.
//
// Failure texts (an error response, nothing is sent):
//   `invalid context: it must be an object with "time", "direction" and "limit"`
//   `invalid context: "time" must be the row's time in Unix milliseconds`
//   `invalid context: "timeNs" must be a decimal number of nanoseconds`
//   `invalid context: "direction" must be "backward" or "forward"`
//   `invalid context: "limit" must be a whole number from 1 to 1000`
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/json_value.h"

namespace quarlo {

inline constexpr int64_t kMaxContextLimit = 1000;
// How many of a job's last events a forward context reads: the limit plus
// room for the events of the anchor's own second that lie before it.
inline constexpr int64_t kContextTail = 2000;
// The other end of the window when the time range does not reach past the anchor.
inline constexpr int64_t kContextFallbackSeconds = 3600;

struct LogContext {
  int64_t anchor_ns = 0;  // Unix nanoseconds
  bool forward = false;
  int64_t limit = 0;

  bool operator==(const LogContext&) const = default;
};

// The "context" member (null: none).
grafana::Result<std::optional<LogContext>> DecodeLogContext(const JsonValue& context);

// The ad-hoc window ("earliest", "latest", whole Unix seconds) for a query
// whose time range is [from_ms, to_ms].
std::pair<int64_t, int64_t> ContextWindow(const LogContext& context, int64_t from_ms, int64_t to_ms);

// How many events a forward context reads from the end of the job.
int64_t ContextTailSize(const LogContext& context);

// The rows of `time` (a frame's time column, or null) in [begin, end) that
// lie on the asked side of the anchor.
size_t CountContextRows(const grafana::Field* time, const LogContext& context, size_t begin, size_t end);

// The rows to keep from a frame whose rows are in the service's order
// (newest first): those on the asked side, the nearest `limit`, nearest
// first.
std::vector<size_t> ContextRows(const grafana::Field* time, const LogContext& context);

}  // namespace quarlo
