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

// Builds settings that differ only in the base URL, with a fixed client id and secret, for tests
// where the credentials don't matter.
std::shared_ptr<const PluginSettings> SettingsFor(std::string base_url) {
  auto s = std::make_shared<PluginSettings>();
  s->quarlo_org_base_url = std::move(base_url);
  s->client_id = "id";
  s->secrets = std::make_shared<SecretPluginSettings>(SecretPluginSettings{"secret"});
  return s;
}

// Url is plain concatenation with no parsing or normalising. A base that ends in a slash therefore
// yields two slashes before "api", and a base that is no URL at all is still joined rather than
// refused.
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
  // Two request styles appear in the rows: the staging and production environments take a JSON
  // body, the two government ones a form-encoded body. The audience is part of the body in both.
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

// Matching is on the exact end of the URL, so a trailing slash or upper-case letters make it not
// hosted. A name under the suffix that fits no other row, such as acme.other.quarlo.cloud, falls
// back to production. The gov-stg row also shows that its ending is not mistaken for that of plain
// staging.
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
    // A null row marks a URL that is not hosted; Choose is not called for it, so nothing is pinned
    // down about its answer there.
    if (c.row) {
      // Compares addresses, so the reference returned must be to the member of envs itself and not
      // to a copy with equal fields.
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
    // Construction alone leaves the token cache empty, whichever client was chosen.
    EXPECT_FALSE(SearchAPITestPeer::CachedToken(*api).has_value());
  }
  // Sharing goes across different hosted URLs, whereas two local instances stay apart even when
  // their URLs are identical.
  auto a = NewSearchAPI(SettingsFor("https://a.quarlo.cloud"));
  auto b = NewSearchAPI(SettingsFor("https://b.quarlo.cloud"));
  EXPECT_EQ(SearchAPITestPeer::Client(*a), SearchAPITestPeer::Client(*b));
  auto l1 = NewSearchAPI(SettingsFor("http://localhost:1"));
  auto l2 = NewSearchAPI(SettingsFor("http://localhost:1"));
  EXPECT_NE(SearchAPITestPeer::Client(*l1), SearchAPITestPeer::Client(*l2));
}

// A short client secret such as "search" shows up in every search URL; taking
// it out of a failure must leave what the failure is.
TEST(SearchApiScrubTest, KeepsEverythingButTheText) {
  // Built by hand because the secret has to be a word that occurs in the request path, which
  // SettingsFor does not allow.
  auto settings = std::make_shared<PluginSettings>();
  settings->quarlo_org_base_url = "http://127.0.0.1:1";
  settings->secrets = std::make_shared<SecretPluginSettings>(SecretPluginSettings{"search"});
  auto api = NewSearchAPI(settings);
  const std::string url = "http://127.0.0.1:1/api/v1/m/default_search/search/query";
  // Wraps a cancellation so that the secret sits both in the outer message and in the cause
  // beneath it.
  const grafana::Error canceled = grafana::Error::Wrap(
      "GET request failed: %v", grafana::Error::Canceled("Get \"" + url + "\": context canceled"));
  const grafana::Error service =
      grafana::Error("request failed (500): search broke").WithSource(grafana::ErrorSource::kDownstream);
  // The secret is replaced inside longer words too: "default_search/search/query" becomes
  // "default_xxxxx/xxxxx/query". The two errors differ in cancellation state and source, so a
  // scrub that rebuilt the error with default properties would fail one of the rows.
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
    // The cause has to survive, and be scrubbed itself: cleaning just the outer text would leave
    // the secret readable one level down.
    if (c.error.cause() != nullptr) {
      ASSERT_NE(scrubbed.cause(), nullptr);
      EXPECT_EQ(scrubbed.cause()->message().find("search"), std::string::npos) << scrubbed.cause()->message();
    }
  }
  // Job ids and statuses: hidden when equal to the secret, else cut.
  EXPECT_EQ(api->QuoteValue("search"), "xxxxx");
  // A value that does not contain the secret comes back unchanged.
  EXPECT_EQ(api->QuoteValue("job-1"), "job-1");
}

}  // namespace
}  // namespace quarlo
