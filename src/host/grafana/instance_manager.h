// InstanceManager keeps one Instance per data source and hands it to each
// host call. Instances are created lazily by the plugin's factory, kept under
// "<data source id>#<tenant>#<proxy hash>", and replaced when a call brings
// settings with another lastUpdatedMS or a different Grafana configuration
// (Debug lines "Datasource instance needs update: ..." and "Datasource
// instance created", key "key"). A factory failure stores nothing; the next
// call tries again. A replaced instance is only dropped: calls still running
// on it keep it alive until they end.
//
// When Grafana's configuration enables the feature toggle
// "ttlPluginInstanceManager", the call is served from a second cache whose
// entries also expire after an hour without use, removed by a sweep every
// two hours (evaluated lazily on the next lookup, so no thread is needed).
//
// Thread-safe. The manager locks only while it looks up or stores an entry;
// creation for one key is serialised by that key's own lock (so concurrent
// first calls create one instance), and no lock is held while an instance's
// operation runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "grafana/backend.h"
#include "grafana/error.h"

namespace grafana {

class InstanceManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit InstanceManager(InstanceFactory factory, Clock clock = &std::chrono::steady_clock::now);
  ~InstanceManager();
  InstanceManager(const InstanceManager&) = delete;
  InstanceManager& operator=(const InstanceManager&) = delete;

  // The instance for the data source of `context`, created or replaced as
  // needed. Fails with "data source instance settings cannot be nil" when the
  // context names no data source, and with the factory's error when creation
  // fails.
  Result<std::shared_ptr<Instance>> Get(const PluginContext& context, std::string_view tenant);

  // Number of instances currently kept (both caches).
  size_t size() const;

 private:
  class Cache;
  InstanceFactory factory_;
  Clock clock_;
  std::unique_ptr<Cache> plain_;
  std::unique_ptr<Cache> ttl_;
};

// The cache key of a data source instance.
std::string InstanceKey(int64_t data_source_id, std::string_view tenant,
                        const std::map<std::string, std::string>& grafana_config);

// Four characters that tell apart the secure SOCKS proxy client keys in
// Grafana's configuration ("" without one). They are derived from a digest of
// the key, never from the key's own bytes, because the cache key is logged.
std::string ProxyHash(const std::map<std::string, std::string>& grafana_config);

// Whether Grafana's configuration enables the feature toggle `name`.
bool FeatureToggleEnabled(const std::map<std::string, std::string>& grafana_config, std::string_view name);

}  // namespace grafana
