/*
 * Finds or creates the Instance that serves a host call. InstanceManager::Get builds a key from
 * data source id, tenant and proxy key hash, and picks one of two caches by a toggle in the call's
 * own Grafana configuration. The cache answers from its map while the stored settings time and
 * configuration equal the call's; otherwise it runs the factory under that key's lock and stores
 * the result over the old entry. Both caches use the manager's clock and factory, and expiry is
 * worked out during lookups.
 */
#include "grafana/instance_manager.h"

#include <optional>
#include <vector>

#include "grafana/logger.h"

namespace grafana {
namespace {

constexpr std::string_view kProxyClientKeyConfig = "GF_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL";
constexpr std::string_view kFeatureTogglesConfig = "GF_INSTANCE_FEATURE_TOGGLES_ENABLE";
constexpr std::string_view kTtlToggle = "ttlPluginInstanceManager";
constexpr std::chrono::hours kInstanceTtl{1};
constexpr std::chrono::hours kSweepInterval{2};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Compares whole trimmed names, with case: for "a, b" the first pass tests "a" and the second
// tests " b" trimmed to "b". A missing or empty list gives false.
bool FeatureToggleEnabled(const std::map<std::string, std::string>& grafana_config, std::string_view name) {
  auto it = grafana_config.find(std::string(kFeatureTogglesConfig));
  if (it == grafana_config.end()) return false;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    if (Trim(rest.substr(0, comma)) == name) return true;
    // After the last name there is no comma. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::string ProxyHash(const std::map<std::string, std::string>& grafana_config) {
  auto it = grafana_config.find(std::string(kProxyClientKeyConfig));
  if (it == grafana_config.end() || it->second.empty()) return {};
  // FNV-1a over the key text; three bytes of it, base64 encoded.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : it->second) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The low 24 bits are split into four groups of six, filled from the last character backwards:
  // 0x000041 gives "AABB". Different client keys can share a result, but LookUpLocked still tells
  // them apart because it compares the whole configuration.
  uint32_t bits = static_cast<uint32_t>(h & 0xffffff);
  std::string out(4, ' ');
  for (int i = 3; i >= 0; --i, bits >>= 6) out[i] = kAlphabet[bits & 63];
  return out;
}

// Id 7, tenant "acme" and no proxy key give "7#acme#"; the second '#' is written even when no hash
// follows.
std::string InstanceKey(int64_t data_source_id, std::string_view tenant,
                        const std::map<std::string, std::string>& grafana_config) {
  std::string key = std::to_string(data_source_id);
  key += '#';
  key += tenant;
  key += '#';
  key += ProxyHash(grafana_config);
  return key;
}

// One key -> instance map, optionally with expiry.
class InstanceManager::Cache {
 public:
  Cache(bool expiring, const Clock& clock) : expiring_(expiring), clock_(clock), start_(clock()) {}

  // Two levels of locking: mu_ guards the maps and is held briefly, while a key's own mutex is
  // held across the factory call, so a slow creation delays only callers that need the same key
  // created. mu_ is released before waiting for a key lock; taking them in the opposite order
  // could deadlock with the lookups made below under the key lock.
  Result<std::shared_ptr<Instance>> Get(const std::string& key, const PluginContext& context,
                                        const InstanceFactory& factory) {
    std::shared_ptr<std::mutex> key_lock;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Passes no `reasons`, because an outdated entry is looked up again below and would
      // otherwise be reported twice.
      if (auto kept = LookUpLocked(key, context, nullptr)) return kept;
      // The slot stays in the map after the creation, so later callers for this key meet the same
      // mutex.
      auto& slot = key_locks_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      key_lock = slot;
    }

    // Only one creation per key at a time; the check is repeated because
    // another call may have created the instance while this one waited.
    std::lock_guard<std::mutex> creating(*key_lock);
    std::vector<std::string_view> reasons;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto kept = LookUpLocked(key, context, &reasons)) return kept;
    }
    // Logged after mu_ is released, so that writing a line does not hold up other lookups. The
    // views point to string literals and stay valid.
    for (std::string_view reason : reasons) log::Debug(reason, {{"key", key}});

    auto created = factory(*context.data_source);
    // Both failure returns come before entries_ is touched, so an outdated entry stays as it was
    // and the next call runs the factory again.
    if (!created) return Fail(created.error());
    if (!*created) return Fail("the instance factory returned no instance");
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Records the settings time and configuration the instance was built from, as later lookups
      // compare against them. The clock is read afresh since the factory may have taken long.
      entries_[key] = Entry{*created, context.data_source->last_updated_ms, context.grafana_config, clock_()};
    }
    log::Debug("Datasource instance created", {{"key", key}});
    return *created;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::shared_ptr<Instance> instance;
    int64_t last_updated_ms = 0;
    std::map<std::string, std::string> grafana_config;
    std::chrono::steady_clock::time_point last_used;
  };

  // The kept instance if it is still current for `context` (and marks it
  // used), else nullptr; when it is outdated, appends the reasons' log
  // messages to `reasons` if given.
  std::shared_ptr<Instance> LookUpLocked(const std::string& key, const PluginContext& context,
                                         std::vector<std::string_view>* reasons) {
    const auto now = clock_();
    // Sweeping comes before the search; otherwise an expired entry could be found, marked as used
    // and so revived.
    SweepLocked(now);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    // Tests for a difference, not for a newer time, so a call with an older timestamp also
    // replaces the instance.
    const bool settings_changed = entry.last_updated_ms != context.data_source->last_updated_ms;
    const bool config_changed = entry.grafana_config != context.grafana_config;
    if (!settings_changed && !config_changed) {
      entry.last_used = now;
      return entry.instance;
    }
    if (reasons) {
      if (settings_changed) reasons->push_back("Datasource instance needs update: datasource settings changed");
      if (config_changed) reasons->push_back("Datasource instance needs update: config changed");
    }
    return nullptr;
  }

  // Emulates a sweep that runs every kSweepInterval from the cache's start
  // and removes entries unused for kInstanceTtl: an entry is gone once a
  // sweep instant lies after its expiry.
  void SweepLocked(std::chrono::steady_clock::time_point now) {
    if (!expiring_) return;
    const int64_t now_tick = TickOf(now);
    // Within one tick a second scan would find nothing more: an entry used since the last sweep
    // cannot expire in an earlier tick.
    if (now_tick <= swept_tick_) return;
    // With times counted from start_, an entry last used at 0:30 expires at 1:30 (tick 0) and goes
    // on the first lookup from 2:00. One last used at 1:30 expires at 2:30 (tick 1), so it stays
    // until a lookup from 4:00.
    std::erase_if(entries_, [&](const auto& kv) { return TickOf(kv.second.last_used + kInstanceTtl) < now_tick; });
    swept_tick_ = now_tick;
  }

  // Counts whole sweep intervals since start_, rounding down: 3 h 59 min gives 1.
  int64_t TickOf(std::chrono::steady_clock::time_point t) const {
    if (t < start_) return 0;
    return (t - start_) / kSweepInterval;
  }

  const bool expiring_;
  const Clock& clock_;
  const std::chrono::steady_clock::time_point start_;
  // Guards entries_, key_locks_ and swept_tick_; mutable so that the const size() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::shared_ptr<std::mutex>> key_locks_;
  int64_t swept_tick_ = 0;
};

InstanceManager::InstanceManager(InstanceFactory factory, Clock clock)
    : factory_(std::move(factory)), clock_(std::move(clock)) {
  // Each cache keeps a reference to clock_ and reads it while being constructed, so clock_ must be
  // set first and outlive both caches.
  plain_ = std::make_unique<Cache>(false, clock_);
  ttl_ = std::make_unique<Cache>(true, clock_);
}

// Defined here because destroying the unique_ptr members needs the complete Cache type.
InstanceManager::~InstanceManager() = default;

Result<std::shared_ptr<Instance>> InstanceManager::Get(const PluginContext& context, std::string_view tenant) {
  // The key and the caches dereference data_source without a check, so this test has to come
  // first.
  if (!context.data_source) return Fail("data source instance settings cannot be nil");
  const std::string key = InstanceKey(context.data_source->id, tenant, context.grafana_config);
  Cache& cache = FeatureToggleEnabled(context.grafana_config, kTtlToggle) ? *ttl_ : *plain_;
  return cache.Get(key, context, factory_);
}

// The caches are locked one after the other, so the sum is no single snapshot; expired entries not
// yet swept are counted.
size_t InstanceManager::size() const { return plain_->size() + ttl_->size(); }

}  // namespace grafana
