// The saved-search endpoint's body, read by Go's decoding rules.
#include "quarlo/search_endpoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo {
namespace {

// ParseSavedSearchIds puts this before its failure texts; the table in the failure test holds only
// what comes after it.
constexpr std::string_view kPrefix = "failed to load saved search ids: error while parsing JSON: ";

// Every body here is a success, and nullopt stands for "no list" as opposed to a parse failure.
// Repeated keys resolve to the last one, for "id" within an entry as well as for items, whose
// spellings in different case count as the same key. Unknown fields such as "name" and "x" are
// ignored whatever their type.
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
    // Must hold before got is dereferenced on the next line.
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// The whole texts, since "Save & test" shows them to the user as they are.
TEST(ParseSavedSearchIdsTest, Failures) {
  // The type errors are assembled from this start, the JSON kind found, and the target. For
  // {"items":{}} that gives "json: cannot unmarshal object into Go struct field
  // savedSearchList.items of type []map[string]interface {}".
  const std::string go_list = "json: cannot unmarshal ";
  // The type appended after this tells the two levels apart: with the leading [] the value of
  // items itself was wrong, without it one of its elements was.
  const std::string items = " into Go struct field savedSearchList.items of type ";
  // Errors about a single entry count from 0, so a null after one good entry is reported at index
  // 1. A missing id, which includes one spelled "ID", reads differently from an id of the wrong
  // type, where the type found is named.
  struct {
    std::string body;
    std::string want;  // after kPrefix
  } cases[] = {
      {"", "Empty: no JSON found"},
      {"not json", "Problem while parsing an atom starting with the letter 'n'"},
      {"[]", go_list + "array into Go value of type savedSearchList"},
      {"\"items\"", go_list + "string into Go value of type savedSearchList"},
      {"5", go_list + "number into Go value of type savedSearchList"},
      {R"({"items":{}})", go_list + "object" + items + "[]map[string]interface {}"},
      {R"({"items":"a"})", go_list + "string" + items + "[]map[string]interface {}"},
      {R"({"items":[1]})", go_list + "number" + items + "map[string]interface {}"},
      {R"({"items":[["a"]]})", go_list + "array" + items + "map[string]interface {}"},
      {R"({"items":[{"id":"a"},null]})", "saved search at index 1 is null"},
      {R"({"items":[{"name":"no id"}]})", "saved search at index 0 has no id"},
      {R"({"items":[{"ID":"case counts for id"}]})", "saved search at index 0 has no id"},
      {R"({"items":[{"id":null}]})", "saved search at index 0 has an id of type null, not string"},
      {R"({"items":[{"id":5}]})", "saved search at index 0 has an id of type number, not string"},
      {R"({"items":5,"Items":[{"id":"a"}]})", go_list + "number" + items + "[]map[string]interface {}"},
      {R"({"items":[{"id":"a"}]} x)", "Unexpected trailing content in the JSON input."},
      {"{\"items\":[{\"id\":\"\xff\"}]}", "The input is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = ParseSavedSearchIds(PaddedBody(c.body));
    ASSERT_FALSE(got.has_value()) << c.body;
    // The conversion to std::string lets + join the string_view constant to the expected ending.
    EXPECT_EQ(got.error().message(), std::string(kPrefix) + c.want) << c.body;
  }
}

}  // namespace
}  // namespace quarlo
