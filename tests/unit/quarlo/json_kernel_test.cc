// Which of simdjson's kernels reads the pages. A simdjson built without the
// kernel for the processor still parses every page right, only several times
// slower, which no other test would notice. The line this test prints shows
// the kernels in a test log.
#include <simdjson.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace frames_builder_test {
namespace {

TEST(JsonKernelTest, PagesAreReadWithTheProcessorsKernel) {
  // Finding the structure of a page dispatches at run time; reading its
  // values uses the kernel chosen when the plugin was compiled.
  const std::string indexing = simdjson::get_active_implementation()->name();
  const std::string values = simdjson::builtin_implementation()->name();
  std::printf("simdjson kernels: %s (structure), %s (values)\n", indexing.c_str(), values.c_str());
#if defined(__aarch64__)
  EXPECT_EQ(indexing, "arm64");
  EXPECT_EQ(values, "arm64");
#else
  EXPECT_NE(indexing, "fallback") << "simdjson has no kernel for this processor";
#endif
}

}  // namespace
}  // namespace frames_builder_test
