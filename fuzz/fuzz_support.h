// Helpers shared by the fuzz targets: a check that aborts (so libFuzzer
// records the input), a log sink that keeps stderr quiet while checking
// that every entry stays one JSON line whatever the input held, and the
// frame comparison of grafana_testing/frame_diff.h. Fuzz targets run on one
// thread.
#pragma once

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "grafana/frame.h"
#include "grafana/logger.h"
#include "grafana_testing/frame_diff.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
  std::abort();
}

// Aborts with `detail` (a std::string expression) when `cond` is false.
#define FUZZ_CHECK(cond, detail)                              \
  do {                                                        \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// Installed once per process: log lines are checked, then dropped. A line
// must be one JSON object ending in its only LF, with a string "@message".
inline void QuietCheckedLogs() {
  static grafana::log::ScopedSink sink([](std::string_view line) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, std::string(line));
    static simdjson::dom::parser parser;
    simdjson::dom::object object;
    std::string_view message;
    FUZZ_CHECK(parser.parse(line.data(), line.size()).get_object().get(object) == simdjson::SUCCESS &&
                   object["@message"].get_string().get(message) == simdjson::SUCCESS,
               std::string(line));
  });
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The one frame diff of tests and fuzzers.
using grafana_testing::FrameDifference;

}  // namespace fuzz
