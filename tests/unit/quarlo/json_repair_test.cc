// Repairing page text as Go's decoder reads it.
#include "quarlo/json_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "grafana/utf8.h"

namespace quarlo {
namespace {

TEST(RepairJsonTextTest, ReplacesWhatIsNotTextAndNothingElse) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // "" when nothing needs repair
  } cases[] = {
      {"plain", R"({"s":"abc","n":1})", ""},
      {"valid pairs and other escapes", R"({"s":"\ud83d\ude00 \\ud800 \" \u0041"})", ""},
      {"valid UTF-8", "{\"s\":\"Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80\"}", ""},
      {"Latin-1 bytes", "{\"s\":\"Gr\xfc\xdf" "e\"}", "{\"s\":\"Gr\xef\xbf\xbd\xef\xbf\xbd" "e\"}"},
      {"truncated sequence", "{\"s\":\"\xe2\x82\"}", "{\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {"encoded surrogate", "{\"s\":\"\xed\xa0\x80\"}", "{\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {"lone high surrogate", R"({"s":"a\ud800b"})", R"({"s":"a\ufffdb"})"},
      {"lone low surrogate", R"({"s":"\uDC00"})", R"({"s":"\ufffd"})"},
      {"high surrogate at the end", R"({"s":"\ud800)", R"({"s":"\ufffd)"},
      {"high before a non-surrogate escape", R"({"s":"\ud800\u0041"})", R"({"s":"\ufffd\u0041"})"},
      {"two highs, then a low", R"({"s":"\ud800\ud83d\ude00"})", R"({"s":"\ufffd\ud83d\ude00"})"},
      {"escaped backslash before u", R"({"s":"\\ud800"})", ""},
      {"short escape left alone", R"({"s":"\ud8"})", ""},
      {"both kinds", "{\"s\":\"\xff\\udfff\"}", "{\"s\":\"\xef\xbf\xbd\\ufffd\"}"},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool repaired = RepairJsonText(c.in, &out);
    // The return value alone says whether anything changed; out is looked at only after true, so a
    // caller must keep using its input after false.
    EXPECT_EQ(repaired, !c.want.empty()) << c.name;
    if (repaired) {
      EXPECT_EQ(out, c.want) << c.name;
      EXPECT_TRUE(grafana::IsValidUtf8(out)) << c.name;
      std::string again;
      // Repair has to be stable: the replacements it writes must themselves count as valid text.
      EXPECT_FALSE(RepairJsonText(out, &again)) << c.name << ": a repaired text needs no more repair";
    }
  }
}

}  // namespace
}  // namespace quarlo
