/*
 * Works out each page's offset and limit and decides when paging ends. For each page the order is
 * NextOffset, TakePage, then PageDone once the rows are in the frame, because TakePage compares
 * the offset NextOffset stored with the start it may just have learnt.
 */
#include "quarlo/page_window.h"

#include <algorithm>

#include "quarlo/field_rows.h"
#include "quarlo/job_header.h"

namespace quarlo {

PageWindow::PageWindow(std::optional<LogContext> context, std::optional<int64_t> max_events)
    : context_(context), max_events_(max_events), base_known_(!(context && context->forward)) {}

int64_t PageWindow::NextOffset(int64_t collected) {
  fetch_offset_ = base_ + collected;
  return fetch_offset_;
}

int64_t PageWindow::NextLimit(int64_t collected) const {
  if (context_ && !context_->forward) return std::min(kPageLimit, context_->limit - kept_);
  if (context_) return std::min(kPageLimit, ContextTailSize(*context_));
  if (max_events_) return std::min(kPageLimit, *max_events_ - collected);
  return kPageLimit;
}

bool PageWindow::TakePage(const JsonValue& header) {
  if (!base_known_) {
    base_known_ = true;
    // Without a usable total the start stays 0, so the job is read from its beginning.
    if (std::optional<int64_t> total = TotalEventCount(header); total && *total >= 0) {
      // With a tail of 2000 and a total of 12 000 the start is 10 000, so a first page fetched at
      // offset 0 is skipped.
      base_ = std::max<int64_t>(0, *total - ContextTailSize(*context_));
    }
  }
  skipped_ = fetch_offset_ < base_;
  return !skipped_;
}

bool PageWindow::PageDone(const grafana::Frame& frame, int64_t before, int64_t collected, int64_t total) {
  if (context_ && !context_->forward) {
    kept_ += static_cast<int64_t>(CountContextRows(TimeField(frame), *context_, static_cast<size_t>(before),
                                                   static_cast<size_t>(collected)));
  }
  // A completed page without events before the stop rule holds would
  // otherwise be asked for again and again: the results end there.
  const bool exhausted = collected == before;
  // `collected` counts from base_, so the sum is a position in the job.
  const bool job_done = (total != -1 && base_ + collected >= total) || exhausted;
  const bool enough = context_ && !context_->forward ? kept_ >= context_->limit || collected >= kPageLimit
                                                      : collected >= max_events_.value_or(kPageLimit);
  return job_done || enough;
}

}  // namespace quarlo
