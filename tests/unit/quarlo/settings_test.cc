// Loading a data source's settings: the settings document is decoded with
// Go's JSON rules and failures carry Go's messages behind a fixed prefix.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarlo/quarlo_query.h"
#include "quarlo/settings.h"

namespace quarlo {
namespace {

using namespace std::string_literals;

// One expected outcome of a load. When ok is true, the test compares url, client_id and timeout;
// when it is false, it compares only error. An empty timeout means that the document gave no
// number or that null cleared it, which is different from a timeout of 0.
struct Expected {
  bool ok;
  std::string url, client_id;
  std::optional<double> timeout;
  std::string error;  // the reader's message, behind the fixed prefix
};

// The braces fill Expected in declaration order, so moving its members would silently swap the two
// strings. The table passes std::string literals with the s suffix because one expected id is a,
// NUL, b: a plain C string would stop at the NUL and lose the last two characters.
Expected Loads(std::string url, std::string client_id, std::optional<double> timeout) {
  return {true, std::move(url), std::move(client_id), timeout, ""};
}
// The empty success members are placeholders that are never compared, since the test leaves the
// iteration after checking the error.
Expected Fails(std::string error) { return {false, "", "", std::nullopt, std::move(error)}; }

// One row: a raw document and what loading it must give. The two long rows sit on either side of
// the nesting limit: 10001 open brackets are refused, while one object holding 9999 nested arrays
// makes exactly 10000 levels and loads. The row "nul" expects a complaint about a space that is
// not in the text, because Go's scanner is fed a space at the end of input.
struct Case {
  std::string doc;
  Expected want;
};

// Expectations taken from Go's encoding/json decoding the same documents.
const Case kCases[] = {
    {"{\"quarloOrgBaseUrl\":\"https://org.example\",\"clientId\":\"id\"}", Loads("https://org.example"s, "id"s, std::nullopt)},
    {"{\"quarloOrgBaseUrl\":\"u\",\"clientId\":\"c\",\"queryTimeoutSec\":null}", Loads("u"s, "c"s, std::nullopt)},
    {"{\"queryTimeoutSec\":30}", Loads(""s, ""s, 30)},
    {"{\"queryTimeoutSec\":2.5}", Loads(""s, ""s, 2.5)},
    {"{\"queryTimeoutSec\":-1e-3}", Loads(""s, ""s, -0.001)},
    {"{\"queryTimeoutSec\":0}", Loads(""s, ""s, 0)},
    {"{\"queryTimeoutSec\":\"30\"}", Fails("json: cannot unmarshal string into Go struct field PluginSettings.queryTimeoutSec of type float64"s)},
    {"{\"queryTimeoutSec\":true}", Fails("json: cannot unmarshal bool into Go struct field PluginSettings.queryTimeoutSec of type float64"s)},
    {"{\"queryTimeoutSec\":1e400}", Fails("json: cannot unmarshal number 1e400 into Go struct field PluginSettings.queryTimeoutSec of type float64"s)},
    {"{\"queryTimeoutSec\":1e-400}", Loads(""s, ""s, 0)},
    {"{\"queryTimeoutSec\":12345678901234567890123}", Loads(""s, ""s, 1.2345678901234568e+22)},
    {"{\"queryTimeoutSec\":5,\"queryTimeoutSec\":null}", Loads(""s, ""s, std::nullopt)},
    {"{\"clientId\":42}", Fails("json: cannot unmarshal number into Go struct field PluginSettings.clientId of type string"s)},
    {"{\"clientId\":false}", Fails("json: cannot unmarshal bool into Go struct field PluginSettings.clientId of type string"s)},
    {"{\"clientId\":[\"a\"]}", Fails("json: cannot unmarshal array into Go struct field PluginSettings.clientId of type string"s)},
    {"{\"clientId\":{\"a\":1}}", Fails("json: cannot unmarshal object into Go struct field PluginSettings.clientId of type string"s)},
    {"{\"clientId\":null}", Loads(""s, ""s, std::nullopt)},
    {"{\"clientId\":\"a\",\"clientId\":\"b\"}", Loads(""s, "b"s, std::nullopt)},
    {"{\"clientId\":\"a\",\"clientId\":null}", Loads(""s, "a"s, std::nullopt)},
    {"", Fails("unexpected end of JSON input"s)},
    {"   ", Fails("unexpected end of JSON input"s)},
    {"null", Loads(""s, ""s, std::nullopt)},
    {" null ", Loads(""s, ""s, std::nullopt)},
    {"{}", Loads(""s, ""s, std::nullopt)},
    {"[]", Fails("json: cannot unmarshal array into Go value of type settings.PluginSettings"s)},
    {"\"text\"", Fails("json: cannot unmarshal string into Go value of type settings.PluginSettings"s)},
    {"12", Fails("json: cannot unmarshal number into Go value of type settings.PluginSettings"s)},
    {"true", Fails("json: cannot unmarshal bool into Go value of type settings.PluginSettings"s)},
    {"{", Fails("unexpected end of JSON input"s)},
    {"{\"clientId\":\"a\"", Fails("unexpected end of JSON input"s)},
    {"{\"clientId\":\"a\"}}", Fails("invalid character '}' after top-level value"s)},
    {"{\"clientId\":\"a\",}", Fails("invalid character '}' looking for beginning of object key string"s)},
    {"{'clientId':\"a\"}", Fails("invalid character '\\'' looking for beginning of object key string"s)},
    {"nul", Fails("invalid character ' ' in literal null (expecting 'l')"s)},
    {"{\"QUARLOORGBASEURL\":\"x\"}", Loads("x"s, ""s, std::nullopt)},
    {"{\"quarloorgbaseurl\":\"x\",\"quarloOrgBaseUrl\":\"exact\"}", Loads("exact"s, ""s, std::nullopt)},
    {"{\"quarloOrgBaseUrl\":\"exact\",\"QuarloOrgBaseUrl\":\"folded\"}", Loads("folded"s, ""s, std::nullopt)},
    {"{\"quarloOrgBa\305\277eUrl\":\"long s\"}", Loads("long s"s, ""s, std::nullopt)},
    {"{\"CLIENT\304\260D\":\"dotted I does not fold\"}", Loads(""s, ""s, std::nullopt)},
    {"{\"clientSecret\":\"s\",\"extra\":{\"deep\":[1,2,{\"x\":null}]},\"n\":1e999}", Loads(""s, ""s, std::nullopt)},
    {"{\"client_id\":\"x\",\"clientid \":\"y\",\"url\":\"z\"}", Loads(""s, ""s, std::nullopt)},
    {"{\"clientId\":\"a\\u00e9\\ud83d\\ude00\\n\\\"\\/\"}", Loads(""s, "a\303\251\360\237\230\200\n\"/"s, std::nullopt)},
    {"{\"clientId\":\"\\ud800x\"}", Loads(""s, "\357\277\275x"s, std::nullopt)},
    {"{\"clientId\":\"\\udc00\\ud800\\udc00\"}", Loads(""s, "\357\277\275\360\220\200\200"s, std::nullopt)},
    {"{\"clientId\":\"a\\u0000b\"}", Loads(""s, "a\000b"s, std::nullopt)},
    {"{\"cl\\u0069entId\":\"escaped key\"}", Loads(""s, "escaped key"s, std::nullopt)},
    {"{\"clientId\":\"tab\there\"}", Fails("invalid character '\\t' in string literal"s)},
    {"{\"clientId\":\"\\q\"}", Fails("invalid character 'q' in string escape code"s)},
    {"{\"extra\":[1 2]}", Fails("invalid character '2' after array element"s)},
    {"{\"extra\":01}", Fails("invalid character '1' after object key:value pair"s)},
    {"{\"extra\":-}", Fails("invalid character '}' in numeric literal"s)},
    {"{\"extra\":1.}", Fails("invalid character '}' after decimal point in numeric literal"s)},
    {"{\"extra\":1e}", Fails("invalid character '}' in exponent of numeric literal"s)},
    {"{\"extra\":tru}", Fails("invalid character '}' in literal true (expecting 'e')"s)},
    {"{\"extra\":\"\\u12\"}", Fails("invalid character '\"' in \\u hexadecimal character escape"s)},
    {"{\"a\" 1}", Fails("invalid character '1' after object key"s)},
    {"{\"a\":1 \"b\":2}", Fails("invalid character '\"' after object key:value pair"s)},
    {"[1,]", Fails("invalid character ']' looking for beginning of value"s)},
    {"\357\273\277{}", Fails("invalid character '\303\257' looking for beginning of value"s)},
    {"\302\240{}", Fails("invalid character '\303\202' looking for beginning of value"s)},
    {"{} {}", Fails("invalid character '{' after top-level value"s)},
    {"{\"queryTimeoutSec\":\"x\",\"clientId\":3}", Fails("json: cannot unmarshal string into Go struct field PluginSettings.queryTimeoutSec of type float64"s)},
    {"{\"clientId\":\"\342\200\250\"}", Loads(""s, "\342\200\250"s, std::nullopt)},
    {"{\"clientId\":\"bad\377byte\"}", Loads(""s, "bad\357\277\275byte"s, std::nullopt)},
    {"{\"clientId\":\"x\"}\377", Fails("invalid character '\303\277' after top-level value"s)},
    {std::string(10001, '['), Fails("invalid character '[' exceeded max depth"s)},
    {"{\"skipped\":" + std::string(10000 - 1, '[') + std::string(10000 - 1, ']') + ",\"clientId\":\"deep\"}",
     Loads(""s, "deep"s, std::nullopt)},
};

// Sets only the JSON text and leaves every other member at its default, so a test that needs the
// url or the decrypted secrets sets them on the returned object before loading.
grafana::DataSourceInstanceSettings WithJson(std::string json) {
  grafana::DataSourceInstanceSettings s;
  s.json_data = std::move(json);
  return s;
}

// Runs every row through the public loader. Rows are independent of each other, but a failing
// ASSERT returns from the whole test, so the rows after it are not run.
TEST(LoadPluginSettingsTest, DecodesLikeGo) {
  for (const Case& c : kCases) {
    // The trace names the row in a failure report. It is cut at 80 characters because the nesting
    // rows are about 10,000 and 20,000 characters long.
    SCOPED_TRACE("document: " + c.doc.substr(0, 80));
    auto loaded = LoadPluginSettings(WithJson(c.doc));
    // Failure rows are finished inside this branch. The continue matters: the code below
    // dereferences the loaded value, which does not exist after an error.
    if (!c.want.ok) {
      ASSERT_FALSE(loaded.has_value());
      // The outer message is the fixed prefix followed by the decoder's own text, compared in full
      // so that a change to either part shows up.
      EXPECT_EQ(loaded.error().message(), "could not unmarshal PluginSettings json: " + c.want.error);
      // Must be a fatal check, as the next line dereferences the cause.
      ASSERT_NE(loaded.error().cause(), nullptr);
      // The cause holds the decoder's message without the prefix, so the original error stays
      // reachable behind the wrapped one.
      EXPECT_EQ(loaded.error().cause()->message(), c.want.error);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful load.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // The first star unwraps the result and the second follows the pointer to the settings it
    // holds. The reference is valid only as long as loaded lives.
    const PluginSettings& s = **loaded;
    EXPECT_EQ(s.quarlo_org_base_url, c.want.url);
    EXPECT_EQ(s.client_id, c.want.client_id);
    // Compares optionals, so an empty one equals only an empty one. That separates
    // {"queryTimeoutSec":0}, which gives 0, from {}, which gives no value; 1e-400 underflows to a
    // present 0 as well.
    EXPECT_EQ(s.query_timeout_sec, c.want.timeout);
    // The secrets object exists even though WithJson supplies no secure settings. The tests below
    // rely on this when they read client_secret without a null check.
    ASSERT_NE(s.secrets, nullptr);
  }
}

// Loads the same settings twice, first without and then with the decrypted map. The JSON text
// carries a clientSecret both times, so a loader that read it from there would return from-json in
// the first half.
TEST(LoadPluginSettingsTest, SecretComesOnlyFromSecureSettings) {
  auto settings = WithJson(R"({"clientSecret":"from-json","clientId":"id"})");
  auto without = LoadPluginSettings(settings);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ((*without)->secrets->client_secret, "");

  // The second entry shows that the secret is picked by its key. The blanks and the newline around
  // the value would reveal any trimming.
  settings.decrypted_secure_json_data = {{"clientSecret", " s3cret \n"}, {"other", "x"}};
  auto with = LoadPluginSettings(settings);
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ((*with)->secrets->client_secret, " s3cret \n");  // taken unchanged
}

// The data source has its own url member beside the JSON text. With quarloOrgBaseUrl absent from
// the JSON, the base URL must stay empty and must not fall back to that member.
TEST(LoadPluginSettingsTest, DataSourceUrlFieldIsNotTheBaseUrl) {
  auto settings = WithJson(R"({"clientId":"id"})");
  settings.url = "https://from-url-field.example";
  auto loaded = LoadPluginSettings(settings);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->quarlo_org_base_url, "");
}

// The logs members and the data links come from the same one decode.
TEST(LoadPluginSettingsTest, LogsMembersKeepTheirDefaults) {
  // The JSON text and the two field names expected after defaults have been applied.
  struct LogsCase {
    std::string json;
    std::string message, level;
  };
  // A default replaces an absent key, a null and an empty string alike: the last row sends "" and
  // null and still gets _raw and level. The row with MessageField shows that these keys also match
  // without regard to case.
  const std::vector<LogsCase> cases = {
      {"{}", "_raw", "level"},
      {"null", "_raw", "level"},
      {R"({"messageField":"msg","levelField":"severity"})", "msg", "severity"},
      {R"({"MessageField":"msg"})", "msg", "level"},
      {R"({"messageField":"","levelField":null})", "_raw", "level"},
  };
  for (const LogsCase& c : cases) {
    auto loaded = LoadPluginSettings(WithJson(c.json));
    ASSERT_TRUE(loaded.has_value()) << c.json;
    EXPECT_EQ((*loaded)->logs.message_field, c.message) << c.json;
    EXPECT_EQ((*loaded)->logs.level_field, c.level) << c.json;
  }
  // A value of the wrong type is an error for the whole load; it does not fall back to the default
  // the way null does.
  auto bad = LoadPluginSettings(WithJson(R"({"levelField":3})"));
  ASSERT_FALSE(bad.has_value());
  // The doubled "json: json:" is correct: the fixed prefix ends with one and Go's message starts
  // with the other.
  EXPECT_EQ(bad.error().message(),
            "could not unmarshal PluginSettings json: json: cannot unmarshal number into Go struct field "
            "PluginSettings.levelField of type string");
}

// Links are read leniently. An unusable entry is dropped and a list of the wrong type counts as no
// links, whereas clientId or levelField of the wrong type fails the load.
TEST(LoadPluginSettingsTest, DataLinksLoadAndBadOnesAreLeftOut) {
  // The two raw literals join into one document with three links. The middle one has an empty
  // title and neither a datasourceUid nor a url, and it is the one left out.
  auto loaded = LoadPluginSettings(WithJson(
      R"({"clientId":"id","dataLinks":[{"field":"trace_id","title":"Trace","datasourceUid":"t1"},)"
      R"({"field":"host","title":""},{"field":"user","title":"User","url":"https://u/${__value.raw}"}]})"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // Fatal, because the indexing below needs both entries.
  ASSERT_EQ((*loaded)->data_links.size(), 2u);
  EXPECT_EQ((*loaded)->data_links[0].field, "trace_id");
  // The user link was third in the document and moves up to index 1 once the middle one is
  // dropped. Its ${__value.raw} placeholder is kept as text and is not expanded while loading.
  EXPECT_EQ((*loaded)->data_links[1].link.url, "https://u/${__value.raw}");
  EXPECT_EQ((*loaded)->client_id, "id");
  // The string, the null and the absent key must all load with an empty list.
  for (const char* json : {R"({"dataLinks":"x"})", R"({"dataLinks":null})", "{}"}) {
    auto none = LoadPluginSettings(WithJson(json));
    ASSERT_TRUE(none.has_value()) << json;
    EXPECT_TRUE((*none)->data_links.empty()) << json;
  }
}

// Calls the secret reader directly with a map. A missing key gives an empty string and not an
// error, and the key is matched exactly, unlike the JSON document's keys, where QUARLOORGBASEURL
// is accepted.
TEST(LoadSecretPluginSettingsTest, MissingKeyGivesEmptySecret) {
  EXPECT_EQ(LoadSecretPluginSettings({}).client_secret, "");
  EXPECT_EQ(LoadSecretPluginSettings({{"clientsecret", "wrong case"}}).client_secret, "");
  EXPECT_EQ(LoadSecretPluginSettings({{"clientSecret", "s"}}).client_secret, "s");
}

}  // namespace
}  // namespace quarlo
