// Copies of a field's rows, in any order and any number of times, for the
// shaping steps that pick, drop or reorder the rows of a finished frame
// (the log context keeps the events on one side of a time, nearest first).
// The copy keeps the name, type, config and labels. Also finds a frame's
// time column, which those steps order rows by.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "grafana/frame.h"

namespace quarlo {

// A field holding from's rows `rows`, in that order; each index must be
// below from.size().
grafana::Field CopyRows(const grafana::Field& from, const std::vector<size_t>& rows);

// Replaces every field of `frame` by its rows `rows`.
void SelectRows(grafana::Frame& frame, const std::vector<size_t>& rows);

// The frame's time column: its first field of time type, or nullptr.
const grafana::Field* TimeField(const grafana::Frame& frame);

}  // namespace quarlo
