/*
 * Builds a plugin's environment in layers: inherited variables, the go-plugin ones, then the
 * caller's extras. All pass through one helper that keeps names unique, so the order of the layers
 * decides which value wins.
 */
#include "environment.h"

#include <algorithm>
#include <string_view>
#include <utility>

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace plugin_host {

std::vector<std::string> PluginEnvironment(const EnvironmentOptions& options) {
  std::vector<std::pair<std::string, std::string>> entries;
  // A replaced name moves to the end of the list instead of keeping its place.
  auto set = [&entries](std::string key, std::string value) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries.end()) entries.erase(it);
    entries.emplace_back(std::move(key), std::move(value));
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first '=', so A=b=c gives A and b=c. Entries without a name are skipped.
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(entry.substr(0, eq));
    if (std::find(options.unset.begin(), options.unset.end(), key) != options.unset.end()) continue;
    if (!options.magic_cookie && key == kMagicCookieKey) continue;
    set(std::move(key), std::string(entry.substr(eq + 1)));
  }
  if (options.magic_cookie) set(kMagicCookieKey, kMagicCookieValue);
  set("PLUGIN_MIN_PORT", "10000");
  set("PLUGIN_MAX_PORT", "25000");
  set("PLUGIN_PROTOCOL_VERSIONS", "2");
  // Not filtered by unset or magic_cookie, which act on earlier layers.
  for (const auto& [k, v] : options.extra) set(k, v);

  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& [k, v] : entries) out.push_back(k + "=" + v);
  return out;
}

}  // namespace plugin_host
