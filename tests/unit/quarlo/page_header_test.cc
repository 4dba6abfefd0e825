// The page header keeps what the job loop reads and drops the rest, still
// checking that the whole line is JSON.
#include "quarlo/page_header.h"

#include <gtest/gtest.h>

#include <string>

#include "quarlo/json_value.h"

namespace quarlo {
namespace {

namespace od = simdjson::ondemand;

// The header read from `line`, as compact JSON, or the reader's error.
std::string Read(const std::string& line) {
  // On-Demand parsing reads a little past the end of the text, so the line is copied into a padded
  // buffer. The document and object point into that buffer and the parser, so all of them have to
  // live until the header has been rendered.
  simdjson::padded_string padded(line);
  od::parser parser;
  od::document doc;
  od::object object;
  // `get_object` runs only once `iterate` has succeeded. A line rejected by either step gives the
  // same text, so callers can't tell bad JSON found this early from a valid non-object.
  if (parser.iterate(padded).get(doc) || doc.get_object().get(object)) return "not an object";
  JsonValue header;
  if (auto e = ReadPageHeader(object, &header)) return std::string("error: ") + simdjson::error_message(e);
  // The document is parsed lazily, so text after the closing brace shows up only once the object
  // has been read. This check therefore has to follow `ReadPageHeader`.
  if (!AtDocumentEnd(doc)) return "trailing content";
  return header.ToJson();
}

// The expected texts list names in sorted order whatever the input order, and a member absent from
// the line stays absent rather than getting a default.
TEST(PageHeaderTest, KeepsTheMembersTheJobLoopReads) {
  struct Case {
    const char* name;
    std::string line;
    std::string want;
  } cases[] = {
      {"the usual header", R"({"job":{"id":"j1","status":"running"},"isFinished":false,"totalEventCount":-1})",
       R"({"isFinished":false,"job":{"id":"j1","status":"running"},"totalEventCount":-1})"},
      {"other members dropped at both levels",
       R"({"warnings":["a",{"b":[1,2]}],"job":{"id":"j","kind":{"x":1},"status":"done"},"fields":{"a":null}})",
       R"({"job":{"id":"j","status":"done"}})"},
      {"a repeated member keeps its last value",
       R"({"job":{"id":"a"},"isFinished":true,"job":{"status":"s"},"isFinished":false})",
       R"({"isFinished":false,"job":{"status":"s"}})"},
      {"kept members of another kind keep only their kind",
       R"({"job":[1,2,3],"isFinished":{"a":1},"totalEventCount":"7"})",
       R"({"isFinished":{},"job":[],"totalEventCount":"7"})"},
      {"an id or status of another kind", R"({"job":{"id":{"deep":[1]},"status":[true]}})",
       R"({"job":{"id":{},"status":[]}})"},
      {"null and scalars stay", R"({"job":null,"isFinished":null,"totalEventCount":2.9})",
       R"({"isFinished":null,"job":null,"totalEventCount":2.9})"},
      {"empty", "{}", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.line), c.want) << c.name;
}

// Bad JSON may surface when the document is opened or only when its members are walked, so both
// failure texts are accepted. `1e999` is well-formed but too large for a double, and it must fail
// even though `other` is dropped.
TEST(PageHeaderTest, DroppedMembersMustStillBeJson) {
  const std::string bad[] = {
      R"({"extra":[1,2,tru],"job":{"id":"j"}})",
      R"({"extra":{"a":"\x"},"job":{"id":"j"}})",
      R"({"job":{"id":"j","other":1e999}})",
      R"({"extra":"unterminated})",
  };
  for (const std::string& line : bad) EXPECT_TRUE(Read(line).starts_with("error: ") || Read(line) == "not an object") << line;
  // Nesting beyond the reader's depth fails even where nothing is kept.
  std::string deep = R"({"extra":)" + std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']') + "}";
  // The brackets alone exceed the limit by one, so the case holds whether or not the enclosing
  // object counts as a level.
  EXPECT_TRUE(Read(deep).starts_with("error: ")) << Read(deep);
}

}  // namespace
}  // namespace quarlo
