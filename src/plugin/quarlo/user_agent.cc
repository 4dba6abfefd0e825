/*
 * Derives the version and User-Agent text from a build record, which the argument-free getters
 * fetch themselves.
 */
#include "quarlo/user_agent.h"

namespace quarlo {

std::string PluginVersionOf(const grafana::BuildInfo& record) {
  // A present record with an empty version would otherwise leave the User-Agent ending in a space.
  if (!record.present() || record.version.empty()) return "dev";
  return record.version;
}

std::string UserAgentOf(const grafana::BuildInfo& record) {
  return "quarlo-search-grafana-plugin " + PluginVersionOf(record);
}

std::string GetPluginVersion() { return PluginVersionOf(grafana::GetBuildInfo()); }

std::string GetUserAgent() { return UserAgentOf(grafana::GetBuildInfo()); }

}  // namespace quarlo
