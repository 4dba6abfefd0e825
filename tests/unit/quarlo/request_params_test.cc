/*
 * Checks that request parameters turn into JSON with sorted names, each holding a list, that
 * SetParam replaces earlier values, and that "<" is escaped.
 */
#include "quarlo/request_params.h"

#include <gtest/gtest.h>

namespace quarlo {
namespace {

TEST(RequestParamsJsonTest, WritesSortedNamesWithValueLists) {
  RequestParams params;
  SetParam(params, "query", "a<b\n");
  SetParam(params, "earliest", "-1");
  params["multi"] = {"x", "y"};
  SetParam(params, "multi", "z");  // replaces
  EXPECT_EQ(RequestParamsJson(params), R"({"earliest":["-1"],"multi":["z"],"query":["a\u003cb\n"]})");
  EXPECT_EQ(RequestParamsJson({}), "{}");
}

}  // namespace
}  // namespace quarlo
