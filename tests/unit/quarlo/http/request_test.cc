// Requests as callers build them: URL parsing by the generic syntax,
// headers, and the password hidden from the URLs shown.
#include "quarlo/http/request.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlo {
namespace {

TEST(NewHttpRequestTest, ParsesByTheGenericSyntax) {
  // The fragment is split off the URL when the request is made; only DisplayUrl puts it back.
  auto ok = NewHttpRequest("GET", "http://h:1/p?old=1#frag");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->url, "http://h:1/p?old=1");
  ok->SetRawQuery("a=1");
  EXPECT_EQ(ok->url, "http://h:1/p?a=1");
  EXPECT_EQ(ok->DisplayUrl(), "http://h:1/p?a=1#frag");
  // An empty query takes its question mark away too, leaving /p and not /p?.
  ok->SetRawQuery("");
  EXPECT_EQ(ok->DisplayUrl(), "http://h:1/p#frag");

  struct {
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

TEST(NewHttpRequestTest, HeadersAreSetOnceEach) {
  auto r = NewHttpRequest("POST", "http://h/");
  ASSERT_TRUE(r.has_value());
  r->SetHeader("Content-Type", "a");
  // Names match without regard to case, so this replaces the value in the first entry and adds no
  // second one.
  r->SetHeader("content-type", "b");
  r->SetHeader("User-Agent", "u");
  ASSERT_EQ(r->headers.size(), 2u);
  EXPECT_EQ(r->headers[0].value, "b");
  r->RemoveHeader("CONTENT-TYPE");
  ASSERT_EQ(r->headers.size(), 1u);
  EXPECT_EQ(r->headers[0].name, "User-Agent");
}

// The password runs from the first colon of the user information to the last @ of the authority:
// pa:ss is hidden whole, and u:p@h@i gives u:xxxxx@i. An empty password is masked as well, while
// an @ in the query or path is left alone.
TEST(RedactedUrlTest, HidesOnlyThePassword) {
  struct {
    std::string in, want;
  } cases[] = {
      {"https://user:pa:ss@h:1/p?q=a@b", "https://user:xxxxx@h:1/p?q=a@b"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p?x=u:p@h", "https://h/p?x=u:p@h"},
      {"no scheme:x@y", "no scheme:x@y"},
      {"http://u:p@h", "http://u:xxxxx@h"},
      {"http://u:@h/", "http://u:xxxxx@h/"},
      {"http://u:p@h@i/", "http://u:xxxxx@i/"},
      // Only a scheme followed by "//" starts an authority.
      {"mailto:x://u:pass@h", "mailto:x://u:pass@h"},
      {"http:/u:pass@h", "http:/u:pass@h"},
  };
  // Text that has no authority must come back unchanged, not fail.
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarlo
