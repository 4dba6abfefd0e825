// The URL helpers beside the parser: origins and percent-encoding.
#include "grafana/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace grafana {
namespace {

TEST(UrlOriginTest, SchemeHostAndPort) {
  struct Case {
    const char* url;
    std::optional<UrlOrigin> want;
  } cases[] = {
      {"http://h/x", UrlOrigin{"http", "h", "80"}},
      {"HTTPS://Example.com:8443/a?b#c", UrlOrigin{"https", "Example.com", "8443"}},
      {"https://user:pw@h:1/", UrlOrigin{"https", "h", "1"}},
      {"https://a@b@h", UrlOrigin{"https", "h", "443"}},
      {"http://h:/x", UrlOrigin{"http", "h", "80"}},
      {"http://[::1]:3000/", UrlOrigin{"http", "[::1]", "3000"}},
      {"http://[::1]/", UrlOrigin{"http", "[::1]", "80"}},
      {"ftp://h/x", UrlOrigin{"ftp", "h", ""}},
      {"http://h?q", UrlOrigin{"http", "h", "80"}},
      {"http:/h/x", std::nullopt},
      {"/relative", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlOriginOf(c.url), c.want) << c.url;
  }
}

// Escapes are written byte by byte with upper-case hex digits, so the two bytes of é give %C3%A9.
// kQueryComponent turns a space into '+' and escapes '+' itself, while the other two write %20.
// kSpaceAndNonAscii leaves '%' alone, so "%41" is not escaped twice, and it passes 0x7F through
// because that is still ASCII. kPathSegment escapes '/', which would otherwise split the segment.
TEST(UrlEscapeTest, EachWayKeepsItsOwnBytes) {
  struct Case {
    // A std::string rather than a char pointer, because one input is a single NUL byte.
    std::string in;
    UrlEscaping how;
    std::string want;
  } cases[] = {
      {"a b=c|d", UrlEscaping::kQueryComponent, "a+b%3Dc%7Cd"},
      {"AZaz09-_.~", UrlEscaping::kQueryComponent, "AZaz09-_.~"},
      {"&+=?#/%", UrlEscaping::kQueryComponent, "%26%2B%3D%3F%23%2F%25"},
      {"\xc3\xa9\n\t", UrlEscaping::kQueryComponent, "%C3%A9%0A%09"},
      {std::string("\0", 1), UrlEscaping::kQueryComponent, "%00"},
      {"*'()!", UrlEscaping::kQueryComponent, "%2A%27%28%29%21"},
      {"/a b/c?d=\xc3\xa9&e", UrlEscaping::kSpaceAndNonAscii, "/a%20b/c?d=%C3%A9&e"},
      {"%41+/?#&=", UrlEscaping::kSpaceAndNonAscii, "%41+/?#&="},
      {"\x7f\xff", UrlEscaping::kSpaceAndNonAscii, "\x7f%FF"},
      {"", UrlEscaping::kSpaceAndNonAscii, ""},
      {"AZaz09-_.~$&+:=@", UrlEscaping::kPathSegment, "AZaz09-_.~$&+:=@"},
      {"a/b c?d#e%f", UrlEscaping::kPathSegment, "a%2Fb%20c%3Fd%23e%25f"},
      {"\xc3\xa9;,", UrlEscaping::kPathSegment, "%C3%A9%3B%2C"},
  };
  for (const Case& c : cases) {
    // The text already in place shows that the function appends and does not overwrite.
    std::string out = ">";
    AppendUrlEscaped(&out, c.in, c.how);
    EXPECT_EQ(out, ">" + c.want) << c.in;
  }
}

}  // namespace
}  // namespace grafana
