// The form a query asks its results in: the query document's "format" is
// "table" (also "" or absent), "logs" (logs_frame.h) or "time_series"
// (time_series_frame.h). Any other text fails with `invalid query format
// "X": use "table", "logs" or "time_series"`. Pure; any thread.
#pragma once

#include <string_view>

#include "grafana/error.h"

namespace quarlo {

enum class ResultFormat { kTable, kLogs, kTimeSeries };

// The form named by a query document's "format" member.
grafana::Result<ResultFormat> ParseResultFormat(std::string_view format);

}  // namespace quarlo
