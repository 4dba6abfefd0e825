/*
 * Writes the event limit warning and puts it, with the executed query, into the frame's meta.
 * AddResultsMeta takes the text from LimitNoticeText, which groups its numbers through
 * GroupThousands; nullopt means no warning, and a frame with nothing to add is left untouched.
 */
#include "quarlo/result_notices.h"

#include <utility>

namespace quarlo {

std::string GroupThousands(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // In -250000 a space goes in where three digits remain, giving -250 000; i > sign prevents one
    // before the first digit.
    if (i > sign && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

std::optional<std::string> LimitNoticeText(int64_t collected, int64_t total, int64_t limit, bool query_limit) {
  if (collected < limit) return std::nullopt;
  std::string text = "Showing the first " + GroupThousands(collected);
  if (total < 0) {
    text += query_limit ? " events; there may be more" : " events; there may be more.";
  } else if (total > collected) {
    text += " of " + GroupThousands(total) + (query_limit ? " events" : " events.");
  } else {
    // The job holds no more than was collected, so reaching the limit hid nothing.
    return std::nullopt;
  }
  if (query_limit) {
    text += ": the query's Max events is " + GroupThousands(limit) +
            ". Raise it, or narrow the search or the time range, to see the rest.";
  } else {
    text += " Narrow the search or the time range to see the rest.";
  }
  return text;
}

void AddResultsMeta(grafana::Frame& frame, std::string_view executed_query, int64_t collected, int64_t total,
                    int64_t limit, bool query_limit) {
  auto notice = LimitNoticeText(collected, total, limit, query_limit);
  if (!notice && executed_query.empty()) return;
  // Meta that is already there is kept and added to.
  if (!frame.meta()) frame.meta().emplace();
  if (notice) frame.meta()->notices.push_back({grafana::NoticeSeverity::kWarning, std::move(*notice)});
  if (!executed_query.empty()) frame.meta()->executed_query_string = std::string(executed_query);
}

}  // namespace quarlo
