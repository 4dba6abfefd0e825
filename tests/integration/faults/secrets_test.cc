// No secret leaves the plugin: with the plugin writing its Debug lines, the
// client secrets (which are also the login passwords), passwords in a base
// URL and every bearer token the service issued stay out of its stderr and
// out of every text it answers with, failures included. Also checks that
// the audit itself finds what it looks for.
#include <gmock/gmock.h>

#include "faults_fixture.h"
#include "log_capture.h"
#include "secret_audit.h"

namespace faults_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SecretAuditTest, NamesEachOutputThatHoldsASecretWithoutShowingIt) {
  testing_support::SecretAudit audit;
  audit.AddSecret("abc");  // too short to look for
  audit.AddSecureSettings({{"clientSecret", "s3cret-value"}, {"apiKey", "tok-123456"}});
  audit.AddOutput("stderr line", R"({"@message":"x","key":"s3cret-value"})");
  audit.AddOutput("error of query A", "abc: token tok-123456");
  audit.AddOutput("health message", "nothing to see in abc");
  const auto leaks = audit.Leaks();
  ASSERT_EQ(leaks.size(), 2u);
  EXPECT_THAT(leaks[0], StartsWith("stderr line holds a secret of 12 bytes"));
  EXPECT_THAT(leaks[1], StartsWith("error of query A holds a secret of 10 bytes"));
  for (const auto& leak : leaks) {
    EXPECT_THAT(leak, Not(HasSubstr("s3cret-value")));
    EXPECT_THAT(leak, Not(HasSubstr("tok-123456")));
  }
}

TEST(SecretAuditTest, LogCaptureKeepsTheLinesOfNestedCaptures) {
  testing_support::LogCapture outer;
  {
    testing_support::LogCapture inner;
    grafana::log::Debug("to inner");
    EXPECT_EQ(inner.Lines().size(), 1u);
  }
  grafana::log::Debug("to outer");
  EXPECT_EQ(outer.Lines().size(), 1u);
  ASSERT_EQ(outer.LinesWithNested().size(), 2u);
  EXPECT_THAT(outer.LinesWithNested()[0], HasSubstr("to inner"));
}

TEST_F(FaultsTest, NoSecretOrTokenLeavesThePlugin) {
  // Tokens that live 30 s are renewed by every request (renewal starts 30 s
  // before expiry), so many tokens pass through the plugin.
  Config(R"({"token_lifetime_s":30,"saved":["a"]})");
  const DataSourceConfig ds = DataSource(1);
  DataSourceConfig wrong = DataSource(4);
  wrong.secure_json_data = {{"clientSecret", "wrong-secret-4"}};
  const std::string port = std::to_string(sim_->port());
  const std::string dead = plugin_process::UnreachableBaseUrl();
  const DataSourceConfig url_password = DataSource(5, std::nullopt, "http://grafana:url-password-5@127.0.0.1:" + port);
  const DataSourceConfig dead_password =
      DataSource(6, std::nullopt, "http://grafana:url-password-6@" + dead.substr(dead.find("//") + 2));
  audit_.AddSecret("url-password-5");
  audit_.AddSecret("url-password-6");

  ExpectFullFrame(client_->QueryData(MakeQueryRequest(ds, {Adhoc("A", "level=info")})), "A");
  ExpectHealthy(ds);
  ResourceCall saved_ids;
  saved_ids.path = "savedSearchIds";
  auto listed = client_->CallResource(MakeResourceRequest(ds, saved_ids));
  EXPECT_EQ(listed.body, R"(["a"])");
  ExpectFullFrame(client_->QueryData(MakeQueryRequest(url_password, {Adhoc("P", "level=info")})), "P");

  // Failures carry the service's answers and the client's messages.
  Fault(R"({"path":"/api/v1/m/default_search/search/saved","times":1,"status":503,"body":"{\"message\":\"down\"}"})");
  auto unlisted = client_->CallResource(MakeResourceRequest(ds, saved_ids));
  EXPECT_THAT(unlisted.body, HasSubstr("failed to load saved search ids: down"));
  auto refused = client_->CheckHealth(MakeHealthRequest(wrong));
  EXPECT_THAT(
      refused.response.message(),
      StartsWith("failed to load saved search ids: failed to add Authorization: login error, status=401, body="));
  EXPECT_THAT(ErrorOf(client_->QueryData(MakeQueryRequest(wrong, {Adhoc("W", "level=info")})), "W"),
              StartsWith("failed to add Authorization: login error, status=401, body="));
  EXPECT_THAT(ErrorOf(client_->QueryData(MakeQueryRequest(dead_password, {Adhoc("D", "level=info")})), "D"),
              StartsWith("failed to add Authorization: login http error: Post \"http://grafana:xxxxx@"));

  // Sign-ins within one second get the same token, so count sign-ins.
  EXPECT_GE(Count("POST", search_test::kLoginPath), 5u) << "too few sign-ins to prove anything";
  auto tokens = sim_->Tokens();
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_THAT(*tokens, Not(IsEmpty()));

  ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.success()) << status.ToString();
  EXPECT_GE(plugin_process::CountLogs(plugin_->Logs(), "Refreshing token via local API"), 5u) << "Debug lines are missing";
  for (const LogLine& line : plugin_->Logs()) audit_.AddOutput("stderr line", line.raw);
  EXPECT_THAT(audit_.Leaks(), IsEmpty());
}

}  // namespace
}  // namespace faults_test
