// The version and User-Agent the plugin sends with every request, read from
// the executable's build record. Pure; any thread.
#pragma once

#include <string>

namespace quarlo {

// The version of the executable's build record, or "dev" without one.
std::string GetPluginVersion();
// "quarlo-search-grafana-plugin <version>".
std::string GetUserAgent();

}  // namespace quarlo
