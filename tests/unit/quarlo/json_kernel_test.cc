// Which of simdjson's kernels reads the pages. A simdjson built without the
// kernel for the processor still parses every page right, only several times
// slower, which no other test would notice. The line this test prints shows
// the kernels in a test log; the test fails when they are not the ones this
// processor and these compile flags call for.
#include <simdjson.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

namespace frames_builder_test {
namespace {

#if defined(__x86_64__)
// The processor's feature flags as the kernel lists them in /proc/cpuinfo
// (the ones the kernel lets programs use).
std::set<std::string> CpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

// The best of simdjson's x86-64 kernels this processor runs: icelake needs
// AVX-512 with VBMI2 (which Linux spells avx512_vbmi2), haswell AVX2 with
// BMI and carry-less multiplication, westmere SSE 4.2 with carry-less
// multiplication.
std::string BestKernel(const std::set<std::string>& flags) {
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (!flags.contains(n)) return false;
    }
    return true;
  };
  const bool westmere = has({"sse4_2", "pclmulqdq"});
  const bool haswell = westmere && has({"avx2", "bmi1", "bmi2"});
  const bool icelake =
      haswell && has({"avx512f", "avx512dq", "avx512cd", "avx512bw", "avx512vl", "avx512_vbmi2"});
  return icelake ? "icelake" : haswell ? "haswell" : westmere ? "westmere" : "fallback";
}
#endif

TEST(JsonKernelTest, PagesAreReadWithTheProcessorsKernel) {
  // Finding the structure of a page dispatches at run time; reading its
  // values uses the kernel chosen when the plugin was compiled.
  const std::string indexing = simdjson::get_active_implementation()->name();
  const std::string values = simdjson::builtin_implementation()->name();
  std::printf("simdjson kernels: %s (structure), %s (values)\n", indexing.c_str(), values.c_str());
#if defined(__aarch64__)
  EXPECT_EQ(indexing, "arm64");
  EXPECT_EQ(values, "arm64");
#elif defined(__x86_64__)
  const std::set<std::string> flags = CpuFlags();
  ASSERT_FALSE(flags.empty()) << "/proc/cpuinfo names no flags";
  EXPECT_EQ(indexing, BestKernel(flags));
  // Compiled for the x86-64 baseline (no -march), only the portable kernel
  // can read values everywhere.
#if defined(__AVX2__) || defined(__SSE4_2__)
  EXPECT_NE(values, "fallback");
#else
  EXPECT_EQ(values, "fallback");
#endif
#else
  EXPECT_NE(indexing, "fallback") << "simdjson has no kernel for this processor";
#endif
}

}  // namespace
}  // namespace frames_builder_test
