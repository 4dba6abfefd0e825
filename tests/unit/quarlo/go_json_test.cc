// The Go-rules decoder on its own, over a small record of each member kind:
// key matching (exact, then folded), ignored keys, null, duplicates, text
// repair, and Go's failure messages.
#include "quarlo/go_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarlo::gojson {
namespace {

struct Record {
  std::string name = "unset";
  std::string kind = "unset";
  std::optional<double> size = 7;
  int64_t count = -1;

  bool operator==(const Record&) const = default;
};

grafana::Status DecodeInto(std::string_view document, Record& r) {
  const Member members[] = {{"name", &r.name}, {"kind", &r.kind}, {"size", &r.size}, {"count", &r.count}};
  return Decode(document, {"pkg", "Record"}, members);
}

Record With(std::string name, std::string kind, std::optional<double> size, int64_t count) {
  return Record{std::move(name), std::move(kind), size, count};
}

TEST(GoJsonDecodeTest, FillsTheRecordAsGoDoes) {
  struct {
    std::string document;
    Record want;
  } cases[] = {
      {R"({"name":"a","kind":"b","size":2.5,"count":3})", With("a", "b", 2.5, 3)},
      {R"({"NAME":"folded","Count":4})", With("folded", "unset", 7, 4)},
      // Both keys reach the one member; the later one wins.
      {R"({"Name":"first","name":"second"})", With("second", "unset", 7, -1)},
      // The long s folds to s and the Kelvin sign to k.
      {"{\"\xc5\xbfize\":1,\"\xe2\x84\xaaind\":\"kelvin\"}", With("unset", "kelvin", 1, -1)},
      {R"({"other":[1,{"name":"nested"}],"name":"top"})", With("top", "unset", 7, -1)},
      // Null leaves a text or an integer as it was and empties an optional number.
      {R"({"name":null,"size":null,"count":null})", With("unset", "unset", std::nullopt, -1)},
      {"null", With("unset", "unset", 7, -1)},
      {" {} ", With("unset", "unset", 7, -1)},
      {"{\"name\":\"bad\xff\",\"kind\":\"\\ud800x\"}", With("bad\xef\xbf\xbd", "\xef\xbf\xbdx", 7, -1)},
  };
  for (const auto& c : cases) {
    Record r;
    auto status = DecodeInto(c.document, r);
    ASSERT_TRUE(status.has_value()) << c.document << ": " << status.error().message();
    EXPECT_EQ(r, c.want) << c.document;
  }
}

TEST(GoJsonDecodeTest, FailsWithGosMessages) {
  struct {
    std::string document;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"[]", "json: cannot unmarshal array into Go value of type pkg.Record"},
      {R"({"name":5})", "json: cannot unmarshal number into Go struct field Record.name of type string"},
      {R"({"size":"1"})", "json: cannot unmarshal string into Go struct field Record.size of type float64"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Record.count of type int"},
  };
  for (const auto& c : cases) {
    Record r;
    auto status = DecodeInto(c.document, r);
    ASSERT_FALSE(status.has_value()) << c.document;
    EXPECT_EQ(status.error().message(), c.want) << c.document;
  }
}

}  // namespace
}  // namespace quarlo::gojson
