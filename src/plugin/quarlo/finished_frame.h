// The last step of a query: the results frame, complete, gets its final
// rows, form and meta, and becomes the response. A log context keeps its
// own rows, a query with "maxEvents" at most that many (a service may send
// more); the logs form gets its shape and "custom" meta (logs_frame.h); the
// data links, the limit notice and the executed search text follow; a time
// series query's frame becomes its series (time_series_frame.h).
//
// The finished frame keeps its share of the memory budget until the answer
// is sent; a frame or series that passes the budget, and a result that
// cannot be drawn as series, give an error response with the reason. One
// per query, on the thread that runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grafana/backend.h"
#include "quarlo/frame_meter.h"
#include "quarlo/prepared_query.h"
#include "quarlo/settings.h"

namespace quarlo {

// The response of `prepared`, whose frame holds the rows of `collected`
// events (the job having `total`) and whose `lines` are the events' texts
// (the logs form only). `meter` is the one that measured the frame.
grafana::DataResponse FinishResponse(PreparedQuery& prepared, const PluginSettings& settings,
                                     std::vector<std::string> lines, int64_t collected, int64_t total,
                                     const std::string& executed_text, FrameMeter& meter);

}  // namespace quarlo
