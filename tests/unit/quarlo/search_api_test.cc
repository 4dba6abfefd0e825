// The search client's pure parts: request URLs, the hosted environment table,
// the choice of HTTP client by host, and reading the saved-search list body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarlo/http/client.h"
#include "quarlo/search_api.h"
#include "quarlo/token_requests.h"
#include "quarlo_testing/search_api_peer.h"

namespace quarlo {
namespace {

std::shared_ptr<const PluginSettings> SettingsFor(std::string base_url) {
  auto s = std::make_shared<PluginSettings>();
  s->quarlo_org_base_url = std::move(base_url);
  s->client_id = "id";
  s->secrets = std::make_shared<SecretPluginSettings>(SecretPluginSettings{"secret"});
  return s;
}

TEST(SearchApiUrlTest, JoinsBaseAndPathUnchanged) {
  const std::string path = "/api/v1/m/default_search/search/saved";
  EXPECT_EQ(NewSearchAPI(SettingsFor("https://org.example:8443"))->Url(path),
            "https://org.example:8443/api/v1/m/default_search/search/saved");
  EXPECT_EQ(NewSearchAPI(SettingsFor("https://org.example:8443/"))->Url(path),
            "https://org.example:8443//api/v1/m/default_search/search/saved");
  EXPECT_EQ(NewSearchAPI(SettingsFor("not a url"))->Url(path), "not a url" + path);
}

// Each hosted environment as this build knows it: where its token request
// goes, the audience it names, and the body it carries, written out.
TEST(HostedEnvironmentsTest, EachRowsTokenRequest) {
  struct {
    std::string base_url;
    std::string token_url;
    std::string audience;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"https://acme.stg.quarlo.cloud", "https://login.stg.quarlo.cloud/oauth/token", "https://api.stg.quarlo.cloud",
       "application/json",
       R"({"audience":"https://api.stg.quarlo.cloud","client_id":"my id","client_secret":"a\u0026b+c=d e","grant_type":"client_credentials"})"},
      {"https://acme.gov-stg.quarlo.cloud", "https://idp.gov-stg.quarlo.cloud/oauth2/ausq0govstg7k2/v1/token",
       "https://api.gov-stg.quarlo.cloud", "application/x-www-form-urlencoded",
       "grant_type=client_credentials&client_id=my+id&client_secret=a%26b%2Bc%3Dd+e"
       "&audience=https%3A%2F%2Fapi.gov-stg.quarlo.cloud"},
      {"https://agency.gov.quarlo.cloud", "https://idp.gov.quarlo.cloud/oauth2/ausq0gov4m9/v1/token",
       "https://api.gov.quarlo.cloud", "application/x-www-form-urlencoded",
       "grant_type=client_credentials&client_id=my+id&client_secret=a%26b%2Bc%3Dd+e"
       "&audience=https%3A%2F%2Fapi.gov.quarlo.cloud"},
      {"https://acme.prod.quarlo.cloud", "https://login.prod.quarlo.cloud/oauth/token",
       "https://api.prod.quarlo.cloud", "application/json",
       R"({"audience":"https://api.prod.quarlo.cloud","client_id":"my id","client_secret":"a\u0026b+c=d e","grant_type":"client_credentials"})"},
  };
  const HostedEnvironments& envs = DefaultHostedEnvironments();
  EXPECT_EQ(envs.suffix, ".quarlo.cloud");
  for (const auto& c : cases) {
    const HostedEnvironment& row = envs.Choose(c.base_url);
    EXPECT_EQ(row.token_url, c.token_url) << c.base_url;
    EXPECT_EQ(row.audience, c.audience) << c.base_url;
    const OAuthRequestBody request = OAuthBodyFor(row, "my id", "a&b+c=d e");
    EXPECT_EQ(request.content_type, c.content_type) << c.base_url;
    EXPECT_EQ(request.body, c.body) << c.base_url;
  }
}

TEST(HostedEnvironmentsTest, ChoosesTheRowByTheEnding) {
  const HostedEnvironments& envs = DefaultHostedEnvironments();
  struct {
    std::string url;
    bool hosted;
    const HostedEnvironment* row;
  } cases[] = {
      {"https://acme.stg.quarlo.cloud", true, &envs.staging},
      {"https://acme.gov-stg.quarlo.cloud", true, &envs.government_staging},
      {"https://agency.gov.quarlo.cloud", true, &envs.government_production},
      {"https://acme.prod.quarlo.cloud", true, &envs.production},
      {"https://acme.other.quarlo.cloud", true, &envs.production},
      {"https://acme.stg.quarlo.cloud/", false, nullptr},
      {"https://acme.STG.QUARLO.CLOUD", false, nullptr},
      {"https://search.example.com", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(envs.IsHosted(c.url), c.hosted) << c.url;
    if (c.row) {
      EXPECT_EQ(&envs.Choose(c.url), c.row) << c.url;
    }
  }
}

TEST(NewSearchApiTest, ChoosesTheClientByTheHost) {
  struct {
    std::string url;
    bool local;
  } cases[] = {
      {"https://localhost:3000", true},
      {"http://localhost", true},
      {"https://host.docker.internal:8443", true},
      {"https://host.docker.internal", true},
      {"https://LOCALHOST:3000", false},
      {"https://127.0.0.1:3000", false},
      {"localhost:3000", false},
      {"::bad", false},
      {"https://acme.stg.quarlo.cloud", false},
  };
  for (const auto& c : cases) {
    auto api = NewSearchAPI(SettingsFor(c.url));
    // Only the shared client verifies certificates (the self-signed
    // certificate tests show it); each local instance has a client of its own.
    EXPECT_EQ(SearchAPITestPeer::Client(*api) != HttpClient::Shared(), c.local) << c.url;
    EXPECT_FALSE(SearchAPITestPeer::CachedToken(*api).has_value());
  }
  auto a = NewSearchAPI(SettingsFor("https://a.quarlo.cloud"));
  auto b = NewSearchAPI(SettingsFor("https://b.quarlo.cloud"));
  EXPECT_EQ(SearchAPITestPeer::Client(*a), SearchAPITestPeer::Client(*b));
  auto l1 = NewSearchAPI(SettingsFor("http://localhost:1"));
  auto l2 = NewSearchAPI(SettingsFor("http://localhost:1"));
  EXPECT_NE(SearchAPITestPeer::Client(*l1), SearchAPITestPeer::Client(*l2));
}

constexpr std::string_view kPrefix = "failed to load saved search ids: error while parsing JSON: ";

TEST(ParseSavedSearchIdsTest, Lists) {
  using Ids = std::optional<std::vector<std::string>>;
  struct {
    std::string body;
    Ids want;
  } cases[] = {
      {R"({"items":[{"id":"a"},{"id":"b","name":"B","x":[1]}]})", std::vector<std::string>{"a", "b"}},
      {R"({"Items":[{"id":"a"},{"id":"b"}]})", std::vector<std::string>{"a", "b"}},
      {R"({"ITEMS":[{"id":"x"}],"items":[{"id":"y"}]})", std::vector<std::string>{"y"}},
      {R"({"items":[{"id":"a","id":"c"}]})", std::vector<std::string>{"c"}},
      {R"({"items":[{"id":""}]})", std::vector<std::string>{""}},
      {R"({"total":3})", std::nullopt},
      {R"({"items":null})", std::nullopt},
      {R"({"items":[]})", std::nullopt},
      {R"({"items":[{"id":"a"}],"Items":null})", std::nullopt},
      {"null", std::nullopt},
      {"null\n", std::nullopt},
      {" {} ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseSavedSearchIds(PaddedBody(c.body));
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// The whole texts, since "Save & test" shows them to the user as they are.
TEST(ParseSavedSearchIdsTest, Failures) {
  const std::string go_list = "json: cannot unmarshal ";
  const std::string items = " into Go struct field savedSearchList.items of type ";
  struct {
    std::string body;
    std::string want;  // after kPrefix
  } cases[] = {
      {"", "Empty: no JSON found"},
      {"not json", "Problem while parsing an atom starting with the letter 'n'"},
      {"[]", go_list + "array into Go value of type savedSearchList"},
      {"\"items\"", go_list + "string into Go value of type savedSearchList"},
      {"5", go_list + "number into Go value of type savedSearchList"},
      {R"({"items":{}})", go_list + "object" + items + "[]map[string]interface {}"},
      {R"({"items":"a"})", go_list + "string" + items + "[]map[string]interface {}"},
      {R"({"items":[1]})", go_list + "number" + items + "map[string]interface {}"},
      {R"({"items":[["a"]]})", go_list + "array" + items + "map[string]interface {}"},
      {R"({"items":[{"id":"a"},null]})", "saved search at index 1 is null"},
      {R"({"items":[{"name":"no id"}]})", "saved search at index 0 has no id"},
      {R"({"items":[{"ID":"case counts for id"}]})", "saved search at index 0 has no id"},
      {R"({"items":[{"id":null}]})", "saved search at index 0 has an id of type null, not string"},
      {R"({"items":[{"id":5}]})", "saved search at index 0 has an id of type number, not string"},
      {R"({"items":5,"Items":[{"id":"a"}]})", go_list + "number" + items + "[]map[string]interface {}"},
      {R"({"items":[{"id":"a"}]} x)", "Unexpected trailing content in the JSON input."},
      {"{\"items\":[{\"id\":\"\xff\"}]}", "The input is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = ParseSavedSearchIds(PaddedBody(c.body));
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().message(), std::string(kPrefix) + c.want) << c.body;
  }
}
}  // namespace
}  // namespace quarlo

namespace quarlo {
namespace {

// A short client secret such as "search" shows up in every search URL; taking
// it out of a failure must leave what the failure is.
TEST(SearchApiScrubTest, KeepsEverythingButTheText) {
  auto settings = std::make_shared<PluginSettings>();
  settings->quarlo_org_base_url = "http://127.0.0.1:1";
  settings->secrets = std::make_shared<SecretPluginSettings>(SecretPluginSettings{"search"});
  auto api = NewSearchAPI(settings);
  const std::string url = "http://127.0.0.1:1/api/v1/m/default_search/search/query";
  const grafana::Error canceled = grafana::Error::Wrap(
      "GET request failed: %v", grafana::Error::Canceled("Get \"" + url + "\": context canceled"));
  const grafana::Error service =
      grafana::Error("request failed (500): search broke").WithSource(grafana::ErrorSource::kDownstream);
  struct Case {
    const char* name;
    grafana::Error error;
    std::string message;
    bool canceled;
    grafana::ErrorSource source;
  } cases[] = {
      {"a cancellation", canceled,
       "GET request failed: Get \"http://127.0.0.1:1/api/v1/m/default_xxxxx/xxxxx/query\": context canceled", true,
       grafana::ErrorSource::kPlugin},
      {"the service's failure", service, "request failed (500): xxxxx broke", false,
       grafana::ErrorSource::kDownstream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grafana::Error scrubbed = api->Scrub(c.error);
    EXPECT_EQ(scrubbed.message(), c.message);
    EXPECT_EQ(scrubbed.IsCanceled(), c.canceled);
    EXPECT_EQ(scrubbed.source(), c.source);
    if (c.error.cause() != nullptr) {
      ASSERT_NE(scrubbed.cause(), nullptr);
      EXPECT_EQ(scrubbed.cause()->message().find("search"), std::string::npos) << scrubbed.cause()->message();
    }
  }
  // Job ids and statuses: hidden when equal to the secret, else cut.
  EXPECT_EQ(api->QuoteValue("search"), "xxxxx");
  EXPECT_EQ(api->QuoteValue("job-1"), "job-1");
}

}  // namespace
}  // namespace quarlo
