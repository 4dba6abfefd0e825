// Reading the saved-search list body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarlo/search_api.h"

namespace quarlo {
namespace {

// Start of the failure texts checked below; what follows it is the parser's own detail, which this
// file requires to exist but does not spell out.
constexpr std::string_view kPrefix = "failed to load saved search ids: error while parsing JSON: ";

// Two levels of result are at work: the outer one says whether the body parsed, the inner optional
// whether it holds a list. A missing, null or empty list gives nullopt, not an error. The list's
// key matches in any case and the later of two spellings decides, so ITEMS then items gives "y",
// while items then a null Items gives nullopt.
TEST(ParseSavedSearchIdsTest, Lists) {
  using Ids = std::optional<std::vector<std::string>>;
  struct {
    std::string body;
    Ids want;
  } cases[] = {
      {R"({"items":[{"id":"a"},{"id":"b","name":"B","x":[1]}]})", std::vector<std::string>{"a", "b"}},
      {R"({"Items":[{"id":"a"},{"id":"b"}]})", std::vector<std::string>{"a", "b"}},
      {R"({"ITEMS":[{"id":"x"}],"items":[{"id":"y"}]})", std::vector<std::string>{"y"}},
      {R"({"items":[{"id":"a","id":"c"}]})", std::vector<std::string>{"c"}},
      {R"({"items":[{"id":""}]})", std::vector<std::string>{""}},
      {R"({"total":3})", std::nullopt},
      {R"({"items":null})", std::nullopt},
      {R"({"items":[]})", std::nullopt},
      {R"({"items":[{"id":"a"}],"Items":null})", std::nullopt},
      {"null", std::nullopt},
      {"null\n", std::nullopt},
      {" {} ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseSavedSearchIds(PaddedBody(c.body));
    // Stops the test here on a failure, since dereferencing got below needs a value.
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// Unlike the list's key, "id" must match in case and hold a string. A wrongly typed items fails
// the body even when a well-formed Items follows it.
TEST(ParseSavedSearchIdsTest, Failures) {
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"items\"",
      "5",
      R"({"items":{}})",
      R"({"items":"a"})",
      R"({"items":[1]})",
      R"({"items":[["a"]]})",
      R"({"items":[{"id":"a"},null]})",
      R"({"items":[{"name":"no id"}]})",
      R"({"items":[{"ID":"case counts for id"}]})",
      R"({"items":[{"id":null}]})",
      R"({"items":[{"id":5}]})",
      R"({"items":5,"Items":[{"id":"a"}]})",
      R"({"items":[{"id":"a"}]} x)",
      "{\"items\":[{\"id\":\"\xff\"}]}",
  };
  for (const auto& body : cases) {
    auto got = ParseSavedSearchIds(PaddedBody(body));
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_TRUE(got.error().message().starts_with(kPrefix)) << got.error().message();
    // The size check rules out a bare prefix with no reason after it.
    EXPECT_GT(got.error().message().size(), kPrefix.size()) << body;
  }
}

}  // namespace
}  // namespace quarlo
