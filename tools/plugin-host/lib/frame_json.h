// Renders a data frame in Grafana's data-frame JSON form, the one its front end
// reads ({"schema":{name, refId, fields:[{name, type}]}, "data":{"values":[...]}}),
// for tools that hand frames on to a browser. Times are epoch milliseconds,
// nulls null. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "grafana_testing/arrow_reader.h"

namespace plugin_host {

std::string FormatFrameJson(const grafana::Frame& frame);

// Decodes one frame (an Arrow IPC file) and renders it on one line; a frame
// that cannot be decoded gives {"error": "why"}.
std::string FormatFrameBytesJson(std::string_view arrow_bytes);

}  // namespace plugin_host
