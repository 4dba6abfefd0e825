// Renders data frames as aligned text tables for people to read: a title
// line (frame name, refId, field and row counts), a header with each
// column's name and type, the first rows, and how many rows were left out.
// Times are shown in UTC ISO form, nulls as "null", long or multi-line
// strings shortened and escaped so every row stays one line. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "grafana_testing/arrow_reader.h"

namespace plugin_host {

std::string FormatFrameTable(const grafana::ArrowFile& file, size_t max_rows);

// Decodes one frame (an Arrow IPC file) and renders it; a frame that cannot
// be decoded is rendered as a line saying why.
std::string FormatFrameBytes(std::string_view arrow_bytes, size_t max_rows);

// "2024-05-01T12:30:00.250Z"; nine fractional digits when the time has a
// sub-millisecond part.
std::string FormatUtcTime(int64_t unix_nanos);

}  // namespace plugin_host
