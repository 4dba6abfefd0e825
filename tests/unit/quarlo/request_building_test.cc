// The pure parts of building requests: query-string encoding, request URLs,
// the user agent, URL parsing and redaction, the no-proxy list, the hosted
// environment table, token request bodies and the choice of HTTP client.
#include <gtest/gtest.h>

#include <string>

#include "quarlo/http_client.h"
#include "quarlo/query_string.h"
#include "quarlo/search_api.h"
#include "quarlo/token_requests.h"
#include "quarlo/user_agent.h"

namespace quarlo {
namespace {

// The base URL is stored as given, with no check here, so the cases below can pass text such as
// "::bad". The id and secret are fixed because no test in this file depends on their values.
std::shared_ptr<const PluginSettings> SettingsFor(std::string base_url) {
  auto s = std::make_shared<PluginSettings>();
  s->quarlo_org_base_url = std::move(base_url);
  s->client_id = "id";
  s->secrets = std::make_shared<SecretPluginSettings>(SecretPluginSettings{"secret"});
  return s;
}

// Names come out in byte order, which puts "B" before "b", while the values of one name keep the
// order they were given in: "2", "1", "" stays that way.
TEST(EncodeQueryTest, SortsNamesAndKeepsValueOrder) {
  RequestParams params;
  params["offset"] = {"0"};
  params["limit"] = {"10000"};
  params["jobId"] = {"abc"};
  EXPECT_EQ(EncodeQuery(params), "jobId=abc&limit=10000&offset=0");

  RequestParams multi;
  multi["b"] = {"2", "1", ""};
  multi["B"] = {"x"};
  // A name with an empty list leaves no trace in the output, unlike an empty value, which still
  // writes its name as "b=".
  multi["a"] = {};
  EXPECT_EQ(EncodeQuery(multi), "B=x&b=2&b=1&b=");
  EXPECT_EQ(EncodeQuery({}), "");
}

// A space becomes "+", so a literal plus has to become "%2B" or the two could not be told apart.
// Escaping goes byte by byte with upper-case hex: the two bytes c3 a9 give "%C3%A9". Letters,
// digits and "-_.~" pass through.
TEST(EncodeQueryTest, EscapesAsAFormValue) {
  struct {
    std::string in, want;
  } cases[] = {
      {"a b=c|d", "a+b%3Dc%7Cd"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"&+=?#/%", "%26%2B%3D%3F%23%2F%25"},
      {"\xc3\xa9\n\t", "%C3%A9%0A%09"},
      {std::string("\0", 1), "%00"},
      {"*'()!", "%2A%27%28%29%21"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQueryEscaped(&out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
  RequestParams params;
  params["query"] = {"level=error | count"};
  EXPECT_EQ(EncodeQuery(params), "query=level%3Derror+%7C+count");
}

// Url is plain concatenation. A slash at the end of the base therefore gives a double slash, and a
// base that is no URL is joined all the same.
TEST(SearchApiUrlTest, JoinsBaseAndPathUnchanged) {
  const std::string path = "/api/v1/m/default_search/search/saved";
  EXPECT_EQ(NewSearchAPI(SettingsFor("https://org.example:8443"))->Url(path),
            "https://org.example:8443/api/v1/m/default_search/search/saved");
  EXPECT_EQ(NewSearchAPI(SettingsFor("https://org.example:8443/"))->Url(path),
            "https://org.example:8443//api/v1/m/default_search/search/saved");
  EXPECT_EQ(NewSearchAPI(SettingsFor("not a url"))->Url(path), "not a url" + path);
}

TEST(UserAgentTest, DevelopmentBuildHasNoRecord) {
  EXPECT_EQ(GetPluginVersion(), "dev");
  EXPECT_EQ(GetUserAgent(), "quarlo-search-grafana-plugin dev");
}

TEST(NewHttpRequestTest, ParsesByTheGenericSyntax) {
  auto ok = NewHttpRequest("GET", "http://h:1/p?old=1#frag");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->url, "http://h:1/p?old=1");
  // The new query replaces "old=1" altogether. The fragment is kept apart from url and shows up in
  // DisplayUrl alone, after the query.
  ok->SetRawQuery("a=1");
  EXPECT_EQ(ok->url, "http://h:1/p?a=1");
  EXPECT_EQ(ok->DisplayUrl(), "http://h:1/p?a=1#frag");
  // An empty query takes the "?" away as well.
  ok->SetRawQuery("");
  EXPECT_EQ(ok->DisplayUrl(), "http://h:1/p#frag");

  struct {
    // The wanted texts follow the wording of Go's net/url, including the quoted input, where the
    // control byte is printed as \x01. They are compared in full, so a change of wording fails
    // here.
    std::string url, want;
  } failures[] = {
      {"http://h/\x01", "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"http://h:port/", "parse \"http://h:port/\": invalid port \":port\" after host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : failures) {
    auto got = NewHttpRequest("GET", c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// Names are matched without regard to case, and a second value replaces the first. Three calls
// thus leave two headers, and the replaced one keeps its place at index 0.
TEST(NewHttpRequestTest, HeadersAreSetOnceEach) {
  auto r = NewHttpRequest("POST", "http://h/");
  ASSERT_TRUE(r.has_value());
  r->SetHeader("Content-Type", "a");
  r->SetHeader("content-type", "b");
  r->SetHeader("User-Agent", "u");
  ASSERT_EQ(r->headers.size(), 2u);
  EXPECT_EQ(r->headers[0].value, "b");
}

// The user name ends at the first colon, so all of "pa:ss" is hidden. An "@" in the query does not
// count as the end of the user part, and text without a scheme comes back unchanged.
TEST(RedactedUrlTest, HidesOnlyThePassword) {
  struct {
    std::string in, want;
  } cases[] = {
      {"https://user:pa:ss@h:1/p?q=a@b", "https://user:xxxxx@h:1/p?q=a@b"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p?x=u:p@h", "https://h/p?x=u:p@h"},
      {"no scheme:x@y", "no scheme:x@y"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.in), c.want) << c.in;
}

// The loopback entries go in front of the configured list. A lone "*", once trimmed, replaces the
// whole list, since it already exempts every host.
TEST(MergeNoProxyTest, LoopbackIsNeverProxied) {
  EXPECT_EQ(MergeNoProxy(""), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(MergeNoProxy("corp.example,.internal"), "localhost,127.0.0.0/8,::1,corp.example,.internal");
  EXPECT_EQ(MergeNoProxy(" * "), "*");
}

TEST(HostedEnvironmentsTest, BuildConstantsFollowTheRules) {
  const HostedEnvironments& envs = DefaultHostedEnvironments();
  // Production is left out because it is the fallback for hosted URLs that match no other row, so
  // it has no ending to compare.
  const HostedEnvironment* tested[] = {&envs.staging, &envs.government_staging, &envs.government_production};
  for (const auto* a : tested) {
    EXPECT_TRUE(a->domain.ends_with(envs.suffix)) << a->domain;
    for (const auto* b : tested) {
      if (a != b) {
        // Rows are chosen by how the URL ends, so no domain may be the ending of another. A
        // staging domain of "stg.quarlo.cloud" without a leading dot, for example, would also
        // match "acme.gov-stg.quarlo.cloud".
        EXPECT_FALSE(a->domain.ends_with(b->domain)) << a->domain << " ends with " << b->domain;
      }
    }
  }
  for (const auto* row : {&envs.staging, &envs.government_staging, &envs.government_production, &envs.production}) {
    EXPECT_TRUE(row->token_url.starts_with("https://")) << row->token_url;
    EXPECT_TRUE(row->audience.starts_with("https://api.")) << row->audience;
    EXPECT_FALSE(row->audience.ends_with("/")) << row->audience;
    // The production hosts belong to a domain under the suffix too.
    const std::string host = row->audience.substr(std::string("https://api").size());
    EXPECT_TRUE(host.ends_with(envs.suffix)) << host;
  }
  EXPECT_FALSE(envs.staging.form_body);
  EXPECT_TRUE(envs.government_staging.form_body);
  EXPECT_TRUE(envs.government_production.form_body);
  EXPECT_FALSE(envs.production.form_body);
  EXPECT_TRUE(envs.government_staging.token_url.ends_with("/v1/token"));
  EXPECT_TRUE(envs.staging.token_url.ends_with("/oauth/token"));
}

// The ending is compared exactly: a slash at the end or upper-case letters make a URL not hosted.
// An unlisted name under the suffix, such as "acme.other", is hosted and gets the production row.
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
      // Addresses are compared, so Choose has to return a reference to the row in the table and
      // not to a copy.
      EXPECT_EQ(&envs.Choose(c.url), c.row) << c.url;
    }
  }
}

TEST(TokenBodiesTest, ExactForms) {
  EXPECT_EQ(OAuthJsonBody("id\"1", "s<&>", "https://api.x"),
            R"({"audience":"https://api.x","client_id":"id\"1","client_secret":"s\u003c\u0026\u003e","grant_type":"client_credentials"})");
  EXPECT_EQ(OAuthFormBody("my id", "a&b+c=d e", "https://api.x"),
            "grant_type=client_credentials&client_id=my+id&client_secret=a%26b%2Bc%3Dd+e&audience=https%3A%2F%2Fapi.x");
}

// The host must be exactly "localhost" or "host.docker.internal", in lower case and after a
// scheme; the port does not matter. A loopback address does not count, and neither does
// "localhost:3000", where no scheme precedes the host.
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
    // A local URL gets a client of its own that does not verify certificates. It must not be the
    // shared one, or the hosted URLs would lose verification too.
    EXPECT_EQ(api->http_client() != HttpClient::Shared(), c.local) << c.url;
    EXPECT_EQ(api->http_client()->verifies_certificates(), !c.local) << c.url;
    EXPECT_FALSE(api->CachedToken().has_value());
  }
  auto a = NewSearchAPI(SettingsFor("https://a.quarlo.cloud"));
  auto b = NewSearchAPI(SettingsFor("https://b.quarlo.cloud"));
  EXPECT_EQ(a->http_client(), b->http_client());
  auto l1 = NewSearchAPI(SettingsFor("http://localhost:1"));
  auto l2 = NewSearchAPI(SettingsFor("http://localhost:1"));
  // Two local APIs do not share a client even when their URLs are equal, while the two hosted ones
  // above do.
  EXPECT_NE(l1->http_client(), l2->http_client());
}

}  // namespace
}  // namespace quarlo
