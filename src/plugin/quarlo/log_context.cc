/*
 * Finds the log rows just before or just after an anchor row. DecodeLogContext checks the request,
 * ContextWindow turns it into a search range in whole seconds, and ContextRows picks the rows from
 * the answer. The range is rounded outward and so can bring in rows on the wrong side of the
 * anchor; OnSide sorts these out by nanosecond.
 */
#include "quarlo/log_context.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quarlo/time_convert.h"

namespace quarlo {
namespace {

// Both comparisons are strict, so the anchor row and any other row with the same time belong to
// neither side.
bool OnSide(const grafana::Field& time, size_t row, const LogContext& context) {
  if (time.IsNull(row)) return false;
  const int64_t t = time.GetTime(row);
  return context.forward ? t > context.anchor_ns : t < context.anchor_ns;
}

// C++ division rounds toward zero, so a negative remainder needs one less: -1 by 1000000000 gives
// -1, not 0. `b` must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

grafana::Result<std::optional<LogContext>> DecodeLogContext(const JsonValue& context) {
  if (context.is_null()) return std::nullopt;
  if (!context.is_object()) {
    return grafana::Fail(R"(invalid context: it must be an object with "time", "direction" and "limit")");
  }
  LogContext out;
  const JsonValue* time = context.Find("time");
  // Milliseconds within ±292 years, so that the nanoseconds fit.
  if (time == nullptr || !time->is_number() || !std::isfinite(time->as_number()) ||
      std::abs(time->as_number()) > 9.2e15) {
    return grafana::Fail(R"(invalid context: "time" must be the row's time in Unix milliseconds)");
  }
  out.anchor_ns = static_cast<int64_t>(std::floor(time->as_number())) * 1'000'000;
  if (const JsonValue* ns = context.Find("timeNs"); ns != nullptr && !ns->is_null()) {
    // The nanoseconds must come as a string because numbers are read as doubles, which near 1.7e18
    // lie 256 apart. A number here becomes an empty text and fails.
    const std::string text = ns->is_string() ? ns->as_string() : std::string();
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || stop != end || ec != std::errc()) {
      return grafana::Fail(R"(invalid context: "timeNs" must be a decimal number of nanoseconds)");
    }
    out.anchor_ns = v;
  }
  const JsonValue* direction = context.Find("direction");
  const std::string dir = direction != nullptr && direction->is_string() ? direction->as_string() : std::string();
  if (dir == "forward" || dir == "FORWARD") {
    out.forward = true;
  } else if (dir != "backward" && dir != "BACKWARD") {
    return grafana::Fail(R"(invalid context: "direction" must be "backward" or "forward")");
  }
  const JsonValue* limit = context.Find("limit");
  // NaN differs from its own floor and infinity exceeds the maximum, so both fail before the cast
  // below.
  if (limit == nullptr || !limit->is_number() || limit->as_number() != std::floor(limit->as_number()) ||
      limit->as_number() < 1 || limit->as_number() > static_cast<double>(kMaxContextLimit)) {
    return grafana::Fail(R"(invalid context: "limit" must be a whole number from 1 to 1000)");
  }
  out.limit = static_cast<int64_t>(limit->as_number());
  return out;
}

std::pair<int64_t, int64_t> ContextWindow(const LogContext& context, int64_t from_ms, int64_t to_ms) {
  // An anchor at 1.5 s gives a forward window from second 1 and a backward one up to second 2. If
  // the given range ends on the wrong side of that, the fallback length replaces an empty or
  // reversed window.
  const int64_t floor_s = FloorDiv(context.anchor_ns, 1'000'000'000);
  if (context.forward) {
    const int64_t to_s = UnixSeconds(to_ms);
    return {floor_s, to_s > floor_s ? to_s : floor_s + kContextFallbackSeconds};
  }
  // The second at or after the anchor, so that the anchor's own second is searched.
  const int64_t ceil_s = floor_s + (context.anchor_ns % 1'000'000'000 != 0 ? 1 : 0);
  const int64_t from_s = UnixSeconds(from_ms);
  return {from_s < ceil_s ? from_s : ceil_s - kContextFallbackSeconds, ceil_s};
}

int64_t ContextTailSize(const LogContext& context) { return std::max(context.limit, kContextTail); }

size_t CountContextRows(const grafana::Field* time, const LogContext& context, size_t begin, size_t end) {
  if (time == nullptr) return 0;
  size_t n = 0;
  // `end` may lie past the last row. The count ignores the limit.
  for (size_t row = begin; row < end && row < time->size(); ++row) n += OnSide(*time, row, context);
  return n;
}

std::vector<size_t> ContextRows(const grafana::Field* time, const LogContext& context) {
  std::vector<size_t> rows;
  if (time == nullptr) return rows;
  for (size_t row = 0; row < time->size(); ++row) {
    if (OnSide(*time, row, context)) rows.push_back(row);
  }
  // Nearest first: by distance from the anchor, ties in the service's order.
  std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
    // Rows without a time were dropped above, so GetTime is valid here and every distance is
    // positive.
    const int64_t da = context.forward ? time->GetTime(a) - context.anchor_ns : context.anchor_ns - time->GetTime(a);
    const int64_t db = context.forward ? time->GetTime(b) - context.anchor_ns : context.anchor_ns - time->GetTime(b);
    return da < db;
  });
  // Cutting after the sort keeps the nearest rows: backward from 100, times 90, 95, 95 with limit
  // 2 give rows 1 and 2.
  if (rows.size() > static_cast<size_t>(context.limit)) rows.resize(static_cast<size_t>(context.limit));
  return rows;
}

}  // namespace quarlo
