/*
 * Writes a build record as one JSON object through a json::Writer bound to a local string; a time
 * of 0 counts as unset.
 */
#include "grafana/build_info.h"

#include "grafana/json_writer.h"

namespace grafana {

std::string BuildInfoJson(const BuildInfo& info) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  if (info.time_ms != 0) {
    w.Key("time");
    w.Int(info.time_ms);
  }
  if (!info.plugin_id.empty()) {
    w.Key("pluginID");
    w.String(info.plugin_id);
  }
  if (!info.version.empty()) {
    w.Key("version");
    w.String(info.version);
  }
  w.EndObject();
  return out;
}

}  // namespace grafana
