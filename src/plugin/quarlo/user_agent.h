// The version and User-Agent the plugin sends with every request, read from
// the executable's build record. Pure; any thread.
#pragma once

#include <string>

#include "grafana/build_info.h"

namespace quarlo {

// The version a build record names, or "dev" when the record is absent or
// names none.
std::string PluginVersionOf(const grafana::BuildInfo& record);
// "quarlo-search-grafana-plugin <PluginVersionOf(record)>".
std::string UserAgentOf(const grafana::BuildInfo& record);

// The same for this executable's own build record.
std::string GetPluginVersion();
std::string GetUserAgent();

}  // namespace quarlo
