// The environment a plugin host gives a backend plugin: the host's own
// environment, then go-plugin's variables (the magic cookie
// grafana_plugin_type=datasource, PLUGIN_PROTOCOL_VERSIONS=2,
// PLUGIN_MIN_PORT=10000, PLUGIN_MAX_PORT=25000), then any extra variables
// (Grafana's GF_* ones, say). A later entry replaces an earlier one with the
// same name, as Go's process start does. Pure functions of their arguments
// and the process environment; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace plugin_host {

inline constexpr char kMagicCookieKey[] = "grafana_plugin_type";
inline constexpr char kMagicCookieValue[] = "datasource";

struct EnvironmentOptions {
  // Leave the magic cookie out (and drop an inherited one), to see how the
  // plugin behaves when started by something other than a plugin host.
  bool magic_cookie = true;
  // Added last; they win over inherited and go-plugin variables.
  std::map<std::string, std::string> extra;
  // Names removed from the inherited environment.
  std::vector<std::string> unset;
};

// "KEY=VALUE" entries, each name once.
std::vector<std::string> PluginEnvironment(const EnvironmentOptions& options);

}  // namespace plugin_host
