// Which events of a finished job a query pages through, and when paging
// ends. Pages run back to back from the job's first event, each asking for
// at most 10 000 events, until the job's total is reached, a page brings no
// event, or the query has what it wants:
//  - "maxEvents": no page asks for more than are still wanted;
//  - a backward log context: pages until it holds its limit of rows before
//    the anchor (or 10 000 events were read);
//  - a forward log context: reads only the job's last events
//    (ContextTailSize), learning where they start from the job's total in
//    the first finished page, whose own events are then skipped when they
//    lie before that start.
// One per query, used by the thread that runs it.
#pragma once

#include <cstdint>
#include <optional>

#include "grafana/frame.h"
#include "quarlo/json_value.h"
#include "quarlo/log_context.h"

namespace quarlo {

// The most events one page asks for, and the most a query returns without
// "maxEvents".
inline constexpr int64_t kPageLimit = 10000;

class PageWindow {
 public:
  PageWindow(std::optional<LogContext> context, std::optional<int64_t> max_events);

  // The job's offset of the next page, `collected` events having become
  // rows so far; remembered for TakePage.
  int64_t NextOffset(int64_t collected);
  // The "limit" of the next page.
  int64_t NextLimit(int64_t collected) const;

  // Whether the events of the finished page whose header is `header` become
  // rows. The first such page fixes where a forward context starts.
  bool TakePage(const JsonValue& header);
  // Whether the last finished page was skipped (it lay before the start):
  // paging goes on to the start.
  bool skipped() const { return skipped_; }

  // Counts the rows [before, collected) of `frame` that the last page added
  // and says whether paging ends: the job's `total` (-1: unknown) is
  // reached, the page added no row, or the query has what it wants.
  bool PageDone(const grafana::Frame& frame, int64_t before, int64_t collected, int64_t total);

 private:
  const std::optional<LogContext> context_;
  const std::optional<int64_t> max_events_;
  // The job's offset of the frame's first row: not known for a forward
  // context until the first finished page.
  int64_t base_ = 0;
  bool base_known_;
  int64_t fetch_offset_ = 0;
  bool skipped_ = false;
  int64_t kept_ = 0;  // a backward context's rows before the anchor
};

}  // namespace quarlo
