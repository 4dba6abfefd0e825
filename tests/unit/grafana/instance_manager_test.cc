#include "grafana/instance_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "log_capture.h"

namespace grafana {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

class NumberedInstance : public Instance {
 public:
  explicit NumberedInstance(int number) : number(number) {}
  Result<QueryDataResponse> QueryData(const CallContext&, const QueryDataRequest&) override { return {}; }
  CheckHealthResult CheckHealth(const CallContext&, const CheckHealthRequest&) override { return {}; }
  Status CallResource(const CallContext&, const CallResourceRequest&, CallResourceResponseSender&) override {
    return {};
  }
  const int number;
};

int NumberOf(const Result<std::shared_ptr<Instance>>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? static_cast<NumberedInstance&>(**r).number : -1;
}

PluginContext Context(int64_t id, int64_t last_updated_ms, std::map<std::string, std::string> config = {}) {
  PluginContext c;
  c.data_source = DataSourceInstanceSettings{};
  c.data_source->id = id;
  c.data_source->last_updated_ms = last_updated_ms;
  c.grafana_config = std::move(config);
  return c;
}

class InstanceManagerTest : public ::testing::Test {
 protected:
  // Declared before the manager, which reads the clock when it is built.
  std::chrono::steady_clock::time_point now_{};
  InstanceManager manager_{[this](const DataSourceInstanceSettings& s) -> Result<std::shared_ptr<Instance>> {
                             ++created_;
                             if (fail_next_) {
                               fail_next_ = false;
                               return Fail("could not unmarshal PluginSettings json: bad");
                             }
                             last_settings_ = s;
                             return std::make_shared<NumberedInstance>(created_);
                           },
                           [this] { return now_; }};
  std::atomic<int> created_{0};
  bool fail_next_ = false;
  DataSourceInstanceSettings last_settings_;
  testing_support::LogCapture log_;
};

TEST_F(InstanceManagerTest, CreatesLazilyOnceAndReuses) {
  EXPECT_EQ(created_, 0);
  EXPECT_EQ(NumberOf(manager_.Get(Context(3, 100), "")), 1);
  EXPECT_EQ(NumberOf(manager_.Get(Context(3, 100), "")), 1);
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(last_settings_.id, 3);
  auto created = log_.WithMessage("Datasource instance created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find("\"key\":\"3##\""), std::string::npos) << created[0];
  EXPECT_NE(created[0].find("\"@level\":\"debug\""), std::string::npos);
}

TEST_F(InstanceManagerTest, MissingSettingsFail) {
  PluginContext c;
  auto r = manager_.Get(c, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data source instance settings cannot be nil");
  EXPECT_EQ(created_, 0);
}

TEST_F(InstanceManagerTest, SeparateInstancesPerDataSourceAndTenant) {
  EXPECT_EQ(NumberOf(manager_.Get(Context(1, 0), "")), 1);
  EXPECT_EQ(NumberOf(manager_.Get(Context(2, 0), "")), 2);
  EXPECT_EQ(NumberOf(manager_.Get(Context(1, 0), "acme")), 3);
  EXPECT_EQ(NumberOf(manager_.Get(Context(1, 0), "")), 1);
  EXPECT_EQ(manager_.size(), 3u);
}

struct ReplacementCase {
  const char* name;
  PluginContext next;
  std::vector<std::string> messages;
};

TEST_F(InstanceManagerTest, ReplacesWhenSettingsOrConfigChange) {
  const std::string settings_changed = "Datasource instance needs update: datasource settings changed";
  const std::string config_changed = "Datasource instance needs update: config changed";
  const ReplacementCase cases[] = {
      {"settings saved", Context(5, 200, {{"GF_APP_URL", "a"}}), {settings_changed}},
      {"config changed", Context(5, 100, {{"GF_APP_URL", "b"}}), {config_changed}},
      {"config key added", Context(5, 100, {{"GF_APP_URL", "a"}, {"GF_SQL_ROW_LIMIT", "1"}}), {config_changed}},
      {"both changed", Context(5, 300, {}), {settings_changed, config_changed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogCapture log;
    InstanceManager manager([n = 0](const DataSourceInstanceSettings&) mutable -> Result<std::shared_ptr<Instance>> {
      return std::make_shared<NumberedInstance>(++n);
    });
    auto first = manager.Get(Context(5, 100, {{"GF_APP_URL", "a"}}), "");
    ASSERT_EQ(NumberOf(first), 1);
    EXPECT_EQ(NumberOf(manager.Get(c.next, "")), 2);
    EXPECT_EQ(NumberOf(manager.Get(c.next, "")), 2);
    EXPECT_EQ(manager.size(), 1u);

    std::vector<std::string> messages;
    for (const auto& line : log.Lines()) {
      if (line.find("needs update") == std::string::npos) continue;
      EXPECT_NE(line.find("\"key\":\"5##\""), std::string::npos) << line;
      for (const auto& m : {settings_changed, config_changed}) {
        if (line.find("\"@message\":\"" + m + "\"") != std::string::npos) messages.push_back(m);
      }
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(log.WithMessage("Datasource instance created").size(), 2u);
  }
}

TEST_F(InstanceManagerTest, FactoryFailureStoresNothingAndNextCallRetries) {
  fail_next_ = true;
  auto failed = manager_.Get(Context(9, 1), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not unmarshal PluginSettings json: bad");
  EXPECT_EQ(manager_.size(), 0u);
  EXPECT_TRUE(log_.WithMessage("Datasource instance created").empty());

  EXPECT_EQ(NumberOf(manager_.Get(Context(9, 2), "")), 2);
  EXPECT_EQ(NumberOf(manager_.Get(Context(9, 2), "")), 2);
}

TEST_F(InstanceManagerTest, FailedReplacementKeepsTryingAndOldOneIsNotServed) {
  ASSERT_EQ(NumberOf(manager_.Get(Context(4, 1), "")), 1);
  fail_next_ = true;
  EXPECT_FALSE(manager_.Get(Context(4, 2), ""));
  EXPECT_EQ(NumberOf(manager_.Get(Context(4, 2), "")), 3);
}

TEST(InstanceManagerConcurrency, ConcurrentFirstCallsCreateOneInstance) {
  std::atomic<int> created{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  InstanceManager manager([&](const DataSourceInstanceSettings&) -> Result<std::shared_ptr<Instance>> {
    int n = ++created;
    released.wait();  // keep the creation open while the others arrive
    return std::make_shared<NumberedInstance>(n);
  });
  constexpr int kThreads = 8;
  std::vector<std::future<int>> results;
  for (int i = 0; i < kThreads; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return NumberOf(manager.Get(Context(1, 0), "")); }));
  }
  while (created.load() == 0) std::this_thread::yield();
  release.set_value();
  for (auto& r : results) EXPECT_EQ(r.get(), 1);
  EXPECT_EQ(created.load(), 1);
}

TEST(InstanceManagerConcurrency, CreationForOneKeyDoesNotBlockOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_started{false};
  InstanceManager manager([&](const DataSourceInstanceSettings& s) -> Result<std::shared_ptr<Instance>> {
    if (s.id == 1) {
      slow_started = true;
      released.wait();
    }
    return std::make_shared<NumberedInstance>(static_cast<int>(s.id));
  });
  auto slow = std::async(std::launch::async, [&] { return NumberOf(manager.Get(Context(1, 0), "")); });
  while (!slow_started) std::this_thread::yield();
  // Data source 2 is served while data source 1's factory is still running.
  EXPECT_EQ(NumberOf(manager.Get(Context(2, 0), "")), 2);
  release.set_value();
  EXPECT_EQ(slow.get(), 1);
}

TEST_F(InstanceManagerTest, TtlToggleExpiresUnusedInstancesAtTheNextSweep) {
  const std::map<std::string, std::string> ttl_on = {
      {"GF_INSTANCE_FEATURE_TOGGLES_ENABLE", "otherToggle, ttlPluginInstanceManager"}};
  const auto start = now_;
  EXPECT_EQ(NumberOf(manager_.Get(Context(1, 0, ttl_on), "")), 1);
  EXPECT_EQ(NumberOf(manager_.Get(Context(2, 0, ttl_on), "")), 2);
  now_ = start + minutes(90);  // 1 unused past its hour, but no sweep yet
  EXPECT_EQ(NumberOf(manager_.Get(Context(2, 0, ttl_on), "")), 2);
  now_ = start + hours(2) + minutes(1);  // first sweep: 1 expired at 1h, 2 lives until 2h30
  EXPECT_EQ(manager_.size(), 2u);
  EXPECT_EQ(NumberOf(manager_.Get(Context(2, 0, ttl_on), "")), 2);
  EXPECT_EQ(manager_.size(), 1u);
  EXPECT_EQ(NumberOf(manager_.Get(Context(1, 0, ttl_on), "")), 3);

  // Without the toggle nothing expires.
  EXPECT_EQ(NumberOf(manager_.Get(Context(7, 0), "")), 4);
  now_ = start + hours(10);
  EXPECT_EQ(NumberOf(manager_.Get(Context(7, 0), "")), 4);
}

TEST(InstanceKeyTest, Forms) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(InstanceKey(12, "", {}), "12##");
  EXPECT_EQ(InstanceKey(12, "tenant-a", {}), "12#tenant-a#");
  EXPECT_EQ(InstanceKey(-1, "", {{"GF_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL", ""}}), "-1##");

  const std::string hash = ProxyHash({{"GF_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL", pem}});
  ASSERT_EQ(hash.size(), 4u);
  EXPECT_EQ(pem.find(hash), std::string::npos) << "the key text must not show in the cache key";
  EXPECT_EQ(InstanceKey(12, "t", {{"GF_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL", pem}}), "12#t#" + hash);
  EXPECT_NE(ProxyHash({{"GF_SECURE_SOCKS_DATASOURCE_PROXY_CLIENT_KEY_VAL", pem + "x"}}), hash);
}

TEST(FeatureToggleTest, Table) {
  struct Case {
    const char* value;
    bool enabled;
  } cases[] = {{"ttlPluginInstanceManager", true},
               {"a,ttlPluginInstanceManager,b", true},
               {"a, ttlPluginInstanceManager ", true},
               {"ttlPluginInstanceManagerX", false},
               {"xttlPluginInstanceManager", false},
               {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(FeatureToggleEnabled({{"GF_INSTANCE_FEATURE_TOGGLES_ENABLE", c.value}}, "ttlPluginInstanceManager"),
              c.enabled)
        << c.value;
  }
  EXPECT_FALSE(FeatureToggleEnabled({}, "ttlPluginInstanceManager"));
}

}  // namespace
}  // namespace grafana

namespace grafana {
namespace {

// Calls keep using the instance they got while other calls replace it.
TEST(InstanceManagerConcurrency, ReplacementDuringCallsServesTheAskedSettings) {
  std::atomic<int> created{0};
  InstanceManager manager([&](const DataSourceInstanceSettings& s) -> Result<std::shared_ptr<Instance>> {
    ++created;
    return std::make_shared<NumberedInstance>(static_cast<int>(s.last_updated_ms));
  });
  std::atomic<int> version{1};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const int asked = t == 0 ? ++version : version.load();  // one caller keeps changing the settings
        auto instance = manager.Get(Context(1, asked), "");
        if (NumberOf(instance) != asked) ++mismatches;
        if (instance) (void)(*instance)->QueryData(ManualCallContext(), QueryDataRequest{});
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(created.load(), 1);
}

}  // namespace
}  // namespace grafana
