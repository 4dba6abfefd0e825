#include "quarlo/user_agent.h"

#include "grafana/build_info.h"

namespace quarlo {

std::string GetPluginVersion() {
  const grafana::BuildInfo& info = grafana::GetBuildInfo();
  if (!info.present() || info.version.empty()) return "dev";
  return info.version;
}

std::string GetUserAgent() { return "quarlo-search-grafana-plugin " + GetPluginVersion(); }

}  // namespace quarlo
