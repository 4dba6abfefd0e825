// What one query's results may keep, and the meter that counts it. No
// service may make the plugin build a frame that takes the process down or
// passes the host's message limit, so a query's frame has a budget far above
// any real result of 10 000 events:
//  - kMaxFrameCells cells (rows times columns, as the padded frame holds them);
//  - kMaxFrameFields columns, with kMaxFrameNameBytes bytes of names;
//  - kMaxFrameTextBytes bytes of text: the strings of the frame, and text
//    kept beside it for it (the events' own texts, for the logs form).
// Beside that, what the frame and the text kept for it take from memory is
// drawn from the process's memory budget (grafana/memory_budget.h), which
// all queries share, through the frame's own reservation, so that it stays
// drawn until the answer is sent.
//
// Failure texts:
//  "the results are too large: more than N bytes of text. Narrow the search or the time range"
//  "the results are too large: more than N fields (or N bytes of field names), since the events carry too
//   many different fields. Narrow the search or the time range"
//  "the results are too large for the plugin's memory budget of 512 MiB (the default), which all running
//   queries share: narrow the search or the time range, or run fewer queries at once"
//
// A FrameMeter belongs to the thread that builds its frame.
#pragma once

#include <cstddef>

#include "grafana/error.h"
#include "grafana/memory_budget.h"

namespace quarlo {

inline constexpr size_t kMaxFrameCells = 20'000'000;
inline constexpr size_t kMaxFrameTextBytes = 256 << 20;
inline constexpr size_t kMaxFrameFields = 10'000;
inline constexpr size_t kMaxFrameNameBytes = 4 << 20;

struct FrameBudget {
  size_t cells = kMaxFrameCells;
  size_t text_bytes = kMaxFrameTextBytes;
  size_t fields = kMaxFrameFields;
  size_t name_bytes = kMaxFrameNameBytes;
};

// The text of a frame that would pass `budget`'s fields or names.
grafana::Error TooManyFields(const FrameBudget& budget);

class FrameMeter {
 public:
  // `memory` (may be null: memory is not drawn) must outlive the meter.
  FrameMeter(const FrameBudget& budget, grafana::MemoryReservation* memory)
      : budget_(budget), memory_(memory) {}

  const FrameBudget& budget() const { return budget_; }

  // Counts `bytes` more text; false (status() failed) past the text budget.
  bool AddText(size_t bytes) {
    if (bytes > budget_.text_bytes - text_bytes_) return FailText();
    text_bytes_ += bytes;
    return true;
  }
  // Counts `bytes` more memory held for the frame; false (status() failed)
  // when the process's budget has no room for them.
  bool AddMemory(size_t bytes) {
    frame_bytes_ += bytes;
    return Draw();
  }
  // What the frame takes, as measured: replaces the count of AddMemory.
  bool SetFrameMemory(size_t bytes) {
    frame_bytes_ = bytes;
    return Fit();
  }
  // Text kept beside the frame for it: counts as text and as memory.
  bool AddKeptText(size_t bytes) {
    if (!AddText(bytes)) return false;
    beside_bytes_ += bytes;
    return Draw();
  }
  // The text kept beside the frame is gone (now in it, or dropped).
  bool DropKeptText() {
    beside_bytes_ = 0;
    return Fit();
  }

  size_t text_bytes() const { return text_bytes_; }
  size_t held_bytes() const { return frame_bytes_ + beside_bytes_; }
  // OK, or the first budget the frame passed, with its text above.
  const grafana::Status& status() const { return status_; }

 private:
  bool FailText();
  bool FailMemory();
  // Makes the reservation cover what is counted.
  bool Draw() {
    if (memory_ == nullptr || held_bytes() <= memory_->held()) return true;
    return memory_->Cover(held_bytes()) || FailMemory();
  }
  // The same, giving back what the reservation holds beyond the count.
  bool Fit() { return memory_ == nullptr || memory_->Resize(held_bytes()) || FailMemory(); }

  const FrameBudget budget_;
  grafana::MemoryReservation* const memory_;
  size_t text_bytes_ = 0;
  size_t frame_bytes_ = 0;
  size_t beside_bytes_ = 0;
  grafana::Status status_;
};

}  // namespace quarlo
