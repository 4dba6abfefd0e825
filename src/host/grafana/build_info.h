// The build record baked into the executable: build time (Unix ms), plugin
// id and version. A build without a record has time 0 and empty texts.
#pragma once

#include <cstdint>
#include <string>

namespace grafana {

struct BuildInfo {
  int64_t time_ms = 0;
  std::string plugin_id;
  std::string version;
  bool present() const { return time_ms != 0 || !plugin_id.empty() || !version.empty(); }
};

// The record of this executable (defined in src/build_record.cc).
const BuildInfo& GetBuildInfo();

// {"time":...,"pluginID":"...","version":"..."}: keys in this order, each
// left out when empty.
std::string BuildInfoJson(const BuildInfo& info);

}  // namespace grafana
