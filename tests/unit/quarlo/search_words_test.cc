/*
 * Checks how a search string becomes the highlight patterns attached to a log result. SearchTerms
 * picks the words worth marking, HighlightPattern turns one word into a regular expression, and
 * LogsMetaCustom yields JSON with the row limit and the patterns for the whole search.
 */
#include "quarlo/search_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo {
namespace {

// Terms keep their first-seen order without repeats. Operators match in either case, negated terms
// and != values are dropped, and reading ends at the first pipe outside quotes.
TEST(SearchWordsTest, TakesTermsAndValuesOnly) {
  struct Case {
    std::string search;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"error", {"error"}},
      {"error timeout error", {"error", "timeout"}},
      {R"("disk full" OR oom)", {"disk full", "oom"}},
      {R"(host="web 1" AND level=error)", {"web 1", "error"}},
      {R"(msg="say \"hi\" \\ now")", {R"(say "hi" \ now)"}},
      {"(a or b) and not c", {"a", "b"}},
      {R"(NOT host="x" status>=500)", {"500"}},
      {"level!=debug fail", {"fail"}},
      {"error | stats count by host", {"error"}},
      {R"("a|b" | where x)", {"a|b"}},
      {"* | head 10", {}},
      {"svc=api*", {"api*"}},
      {"host= ", {}},
      {"", {}},
      {R"("unterminated)", {"unterminated"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchTerms(c.search), c.want) << c.search;
}

// A star becomes \S*, so it stays within one word; other special characters, including "/" and
// "-", are escaped to match literally.
TEST(SearchWordsTest, PatternsEscapeAndIgnoreCase) {
  struct Case {
    std::string term, want;
  };
  const std::vector<Case> cases = {
      {"error", "(?i)error"},
      {"a.b(c)", R"((?i)a\.b\(c\))"},
      {"api*", R"((?i)api\S*)"},
      {R"(x+y?[z]{1}|^$\/-)", R"((?i)x\+y\?\[z\]\{1\}\|\^\$\\\/\-)"},
  };
  for (const Case& c : cases) EXPECT_EQ(HighlightPattern(c.term), c.want) << c.term;
}

TEST(SearchWordsTest, CustomMetaHoldsTheLimitAndTheWords) {
  EXPECT_EQ(LogsMetaCustom(500, R"(level=error "time out")"),
            R"({"limit":500,"searchWords":["(?i)error","(?i)time out"]})");
  EXPECT_EQ(LogsMetaCustom(10000, ""), R"({"limit":10000,"searchWords":[]})");
  EXPECT_EQ(LogsMetaCustom(1, R"("<a>")"), R"({"limit":1,"searchWords":["(?i)\u003ca\u003e"]})");
}

}  // namespace
}  // namespace quarlo
