/*
 * Builds the error texts for a query whose frame passes its budget; the inline counters of
 * FrameMeter come here only on failure.
 */
#include "quarlo/frame_meter.h"

#include <string>

namespace quarlo {

grafana::Error TooManyFields(const FrameBudget& budget) {
  return grafana::Error("the results are too large: more than " + std::to_string(budget.fields) + " fields (or " +
                        std::to_string(budget.name_bytes) +
                        " bytes of field names), since the events carry too many different fields. Narrow the "
                        "search or the time range");
}

// Keeps a status that has already failed, so the first budget passed is the one reported. The
// constant false lets AddText return this call directly.
bool FrameMeter::FailText() {
  if (status_) {
    status_ = grafana::Fail("the results are too large: more than " + std::to_string(budget_.text_bytes) +
                            " bytes of text. Narrow the search or the time range");
  }
  return false;
}

// Draw and Fit test memory_ for null before they call this, which the dereference below relies on.
bool FrameMeter::FailMemory() {
  if (status_) {
    status_ = grafana::Fail("the results are too large for the plugin's memory budget of " +
                            memory_->budget().Describe() +
                            ", which all running queries share: narrow the search or the time range, or run "
                            "fewer queries at once");
  }
  return false;
}

}  // namespace quarlo
