// Secrets kept out of emitted texts, in every form the plugin sent them.
#include "quarlo/redactor.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlo {
namespace {

TEST(RedactorTest, RemovesEachFormTheSecretWasSentIn) {
  Redactor r;
  r.Add("p&ss w<rd");
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "bad password p&ss w<rd!", "bad password xxxxx!"},
      {"as the login body wrote it", R"(body={"password":"p\u0026ss w\u003crd","username":"u"})",
       R"(body={"password":"xxxxx","username":"u"})"},
      {"form-encoded", "body=client_secret=p%26ss+w%3Crd&grant_type=x", "body=client_secret=xxxxx&grant_type=x"},
      {"twice", "p&ss w<rdp&ss w<rd", "xxxxxxxxxx"},
      {"the login body inside a JSON string", R"(body={"error":"{\"password\":\"p\\u0026ss w\\u003crd\"}"})",
       R"(body={"error":"{\"password\":\"xxxxx\"}"})"},
      {"other text untouched", "login error, status=401", "login error, status=401"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Redact(c.in), c.want) << c.name;
}

// Secrets with characters that JSON escapes, echoed by services and gateways
// that escape differently, once or twice.
TEST(RedactorTest, RemovesJsonFormsEscapedOnceOrTwice) {
  // The secret mixes characters that every JSON writer must escape, the quote and backslash, with
  // `<`, `&` and `>`, which only some do.
  const std::string secret = "q\"uo\\te<&>";  // q"uo\te<&>
  Redactor r;
  r.Add(secret);
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"Go's escaping", R"(q\"uo\\te\u003c\u0026\u003e)"},
      {"only quote and backslash escaped", R"(q\"uo\\te<&>)"},
      {"Go's form escaped again", R"(q\\\"uo\\\\te\\u003c\\u0026\\u003e)"},
      {"plain form escaped again", R"(q\\\"uo\\\\te<&>)"},
      {"form-encoded", "q%22uo%5Cte%3C%26%3E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The brackets show that the form is removed whole: a stray backslash left beside the mark
    // would fail the comparison.
    EXPECT_EQ(r.Redact("[" + c.in + "]"), "[xxxxx]");
  }
}

// A text cut at a length limit may end inside a secret, where `Redact` finds no full match. A
// longer start becomes the mark, while a short one such as `hun` is dropped without it. A whole
// secret at the end is left alone, so callers need `Redact` as well.
TEST(RedactorTest, CutEndLosesEveryStartOfASecret) {
  Redactor r;
  r.Add("hunter22");
  r.Add("p&ss");  // its JSON form starts "p\u0026"
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"most of a secret", "text hunter2", "text xxxxx"},
      {"a start too short to show as redacted", "text hun", "text "},
      {"a start of an escaped form", R"(text p\u00)", "text xxxxx"},
      {"a whole secret is Redact's work", "text hunter22", "text hunter22"},
      {"an end that starts no secret", "text ends here", "text ends here"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(r.RedactCutEnd(c.in), c.want) << c.name;
  // A text whose end is its own loses only a start long enough to tell.
  EXPECT_EQ(r.RedactCutEnd("text hunt", kMinSecretBytes), "text xxxxx");
  // With a minimum given, a shorter match is taken as ordinary text: the four bytes of `hunt` are
  // replaced, but the three of `hun` stay.
  EXPECT_EQ(r.RedactCutEnd("text hun", kMinSecretBytes), "text hun");
}

// `ab` is too short to be searched for inside a text but is still recognized as a whole value. The
// comparison is exact, including case, and an empty value is no secret.
TEST(RedactorTest, KnowsWholeValuesEqualToASecretOfAnyLength) {
  Redactor r;
  r.Add("ab");
  r.Add("search");
  EXPECT_TRUE(r.IsSecret("ab"));
  EXPECT_TRUE(r.IsSecret("search"));
  EXPECT_FALSE(r.IsSecret("abc"));
  EXPECT_FALSE(r.IsSecret("Search"));
  EXPECT_FALSE(r.IsSecret(""));
  EXPECT_EQ(r.longest_form(), 6u);
}

// Short secrets would match by chance in ordinary text, and an empty one would match everywhere.
// Three bytes are ignored and four are enough, so `empty()` stays true until `abcd` is added.
TEST(RedactorTest, IgnoresSecretsTooShortToSearchFor) {
  Redactor r;
  r.Add("");
  r.Add("abc");
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.Redact("abc abc"), "abc abc");
  r.Add("abcd");
  EXPECT_EQ(r.Redact("abc abcd"), "abc xxxxx");
}

}  // namespace
}  // namespace quarlo
