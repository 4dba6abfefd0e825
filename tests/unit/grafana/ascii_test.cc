// ASCII helpers: letters compared without case, nothing else folded.
#include "grafana/ascii.h"

#include <gtest/gtest.h>

namespace grafana::ascii {
namespace {

TEST(AsciiTest, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"AUTHORIZATION", "Authorization", true},
      {"", "", true},
      {"Location", "Locations", false},
      {"Location", "Locatio", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are no letters
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.want) << c.b << " " << c.a;
  }
  static_assert(ToLower('Q') == 'q' && ToLower('q') == 'q' && ToLower('[') == '[');
}

}  // namespace
}  // namespace grafana::ascii
