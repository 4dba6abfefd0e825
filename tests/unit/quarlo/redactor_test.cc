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
      {"other text untouched", "login error, status=401", "login error, status=401"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Redact(c.in), c.want) << c.name;
}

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
