/*
 * Maps a query's format word to a ResultFormat by exact, case-sensitive comparison, so "Table"
 * fails although "table" is accepted.
 */
#include "quarlo/result_format.h"

#include <string>

namespace quarlo {

grafana::Result<ResultFormat> ParseResultFormat(std::string_view format) {
  if (format.empty() || format == "table") return ResultFormat::kTable;
  if (format == "logs") return ResultFormat::kLogs;
  if (format == "time_series") return ResultFormat::kTimeSeries;
  return grafana::Fail("invalid query format \"" + std::string(format) +
                       "\": use \"table\", \"logs\" or \"time_series\"");
}

}  // namespace quarlo
