// Whether a query can run, and the ad-hoc text as it is sent.
#include "quarlo/query_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "grafana/utf8.h"
#include "paths.h"

namespace quarlo {
namespace {

// "U+XXXX" as UTF-8.
std::string Utf8(std::string_view code_point) {
  std::string out;
  // The two characters of `U+` are skipped and the rest is read in base 16, so `U+2028` becomes
  // the code point 0x2028 and is appended as three bytes.
  grafana::AppendUtf8(&out, static_cast<char32_t>(std::stoul(std::string(code_point.substr(2)), nullptr, 16)));
  return out;
}

// The checks differ by type: ad-hoc text must hold something besides Unicode white space, while a
// saved ID must only be non-empty. That is why a single space fails as text but passes as an ID.
TEST(CanRunQueryTest, DecidesByType) {
  struct {
    QuarloQuery q;
    std::string want;  // empty: can run
  } cases[] = {
      {{"adhoc", "error", ""}, ""},
      {{"adhoc", "  x  ", ""}, ""},
      {{"adhoc", "", ""}, "query is empty"},
      {{"adhoc", " \t\r\n\v\f", ""}, "query is empty"},
      {{"adhoc", "\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000", ""}, "query is empty"},
      {{"adhoc", "\u200b", ""}, ""},  // zero-width space is not white space
      {{"adhoc", "\u180e", ""}, ""},  // nor, these days, the Mongolian vowel separator
      {{"adhoc", " \xff ", ""}, ""},  // a broken byte is a character
      {{"adhoc", "", "saved-id"}, "query is empty"},
      {{"saved", "", "id-1"}, ""},
      {{"saved", "", " "}, ""},  // not trimmed
      {{"saved", "query text", ""}, "saved search ID is missing"},
      {{"ADHOC", "x", ""}, "unsupported query type: ADHOC"},
      {{" adhoc", "x", ""}, "unsupported query type:  adhoc"},
      {{"Saved", "", "id"}, "unsupported query type: Saved"},
      {{"", "x", "id"}, "unsupported query type: "},
  };
  for (const auto& c : cases) {
    auto result = CanRunQuery(c.q);
    if (c.want.empty()) {
      // `error()` is reached only if the expectation fails, so it isn't called on a successful
      // result.
      EXPECT_TRUE(result.has_value()) << c.q.type << "/" << c.q.query << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.q.type << "/" << c.q.query;
      EXPECT_EQ(result.error().message(), c.want);
    }
  }
}

// The same list the query editor's tests read, so that the two sides agree.
TEST(CanRunQueryTest, BlankCharactersOfTheSharedList) {
  // Declared outside the loops because the document and each string view taken from it refer to
  // the parser's memory.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(testing_support::SourceDir() + "/tests/fixtures/blank_characters.json").get(doc),
            simdjson::SUCCESS);
  for (const char* list : {"blank", "notBlank"}) {
    const bool blank = std::string_view(list) == "blank";
    simdjson::dom::array entries;
    ASSERT_EQ(doc[list].get(entries), simdjson::SUCCESS) << list;
    // Guards against a list that is present but empty, which would test nothing and still pass.
    ASSERT_GT(entries.size(), 0u) << list;
    for (simdjson::dom::element entry : entries) {
      std::string_view code_point = entry["codePoint"].get_string().value();
      std::string c = Utf8(code_point);
      // Only the character itself and a plain space are in this text, so the result depends on
      // whether the character counts as blank. The next check puts an `x` in the middle, which
      // must be enough for any of them.
      EXPECT_EQ(CanRunQuery({"adhoc", c + " " + c, ""}).has_value(), !blank) << code_point;
      EXPECT_TRUE(CanRunQuery({"adhoc", c + "x" + c, ""}).has_value()) << code_point;
    }
  }
}

// Only CR, LF and tab are folded, each run to one space even at the ends: `x\r` keeps a trailing
// space. Text that is already spaced stays as it is, and empty text still gets the line break and
// the comment.
TEST(PrepareQueryTest, FoldsLineBreaksAndTabsAndAppendsTheComment) {
  struct {
    std::string in, want;
  } cases[] = {
      {"a\r\n\r\nb\t\tc", "a b c\n// Grafana plugin"},
      {"a \n b", "a   b\n// Grafana plugin"},
      {"  padded  ", "  padded  \n// Grafana plugin"},
      {"", "\n// Grafana plugin"},
      {"\n", " \n// Grafana plugin"},
      {"x\r", "x \n// Grafana plugin"},
      {"a\n\t\r\n\tb", "a b\n// Grafana plugin"},
      {"a\vb\fc\u2028d", "a\vb\fc\u2028d\n// Grafana plugin"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareQuery(c.in), c.want) << c.in;
  // The fixed addition is 18 bytes: a line break and 17 characters.
  EXPECT_EQ(PrepareQuery("q").size(), 1u + 18u);
}

}  // namespace
}  // namespace quarlo
