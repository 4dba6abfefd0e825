// Query-string encoding: names sorted, values in order, escaped as a form value.
#include <gtest/gtest.h>

#include <string>

#include "quarlo/query_string.h"

namespace quarlo {
namespace {

TEST(EncodeQueryTest, SortsNamesAndKeepsValueOrder) {
  RequestParams params;
  params["offset"] = {"0"};
  params["limit"] = {"10000"};
  params["jobId"] = {"abc"};
  EXPECT_EQ(EncodeQuery(params), "jobId=abc&limit=10000&offset=0");

  // Names sort by byte, so `B` precedes `b`. A name with an empty list of values writes nothing at
  // all, while an empty value still writes `b=`.
  RequestParams multi;
  multi["b"] = {"2", "1", ""};
  multi["B"] = {"x"};
  multi["a"] = {};
  EXPECT_EQ(EncodeQuery(multi), "B=x&b=2&b=1&b=");
  EXPECT_EQ(EncodeQuery({}), "");
}

// A space becomes `+` and other reserved bytes become `%` with uppercase hex, byte by byte: the
// two-byte é gives `%C3%A9`. Each input serves as both name and value, which shows that the two
// are escaped alike.
TEST(EncodeQueryTest, EscapesAsAFormValue) {
  struct {
    std::string in, want;
  } cases[] = {
      {"a b=c|d", "a+b%3Dc%7Cd"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"&+=?#/%", "%26%2B%3D%3F%23%2F%25"},
      {"\xc3\xa9\n\t", "%C3%A9%0A%09"},
      {std::string("\0", 1), "%00"},
      {"*'()!", "%2A%27%28%29%21"},
  };
  for (const auto& c : cases) {
    RequestParams params;
    params[c.in] = {c.in};
    EXPECT_EQ(EncodeQuery(params), c.want + "=" + c.want) << c.in;
  }
  RequestParams params;
  params["query"] = {"level=error | count"};
  EXPECT_EQ(EncodeQuery(params), "query=level%3Derror+%7C+count");
}
}  // namespace
}  // namespace quarlo
