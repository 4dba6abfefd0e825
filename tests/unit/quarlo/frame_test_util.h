// Helpers for the frame builder tests: result pages made of event lines;
// frames built through both the streaming sink and the plain form come from
// quarlo_testing/frame_builds.h, and the text
// form of a frame's columns comes from grafana_testing/frame_diff.h, shared
// with the fuzzers; log lines are captured with the shared LogCapture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/frame.h"
#include "grafana/metrics.h"
#include "grafana_testing/frame_diff.h"
#include "log_capture.h"
#include "quarlo/frame_builder.h"
#include "quarlo_testing/frame_builds.h"
#include "quarlo/result_page.h"

namespace frames_builder_test {

using testing_support::LogCapture;

inline constexpr std::string_view kHeader =
    R"({"job":{"id":"j1","status":"completed"},"isFinished":true,"totalEventCount":-1})";

// A page: the header line, then one line per event, each ending in LF.
inline std::string Page(const std::vector<std::string>& events, std::string_view header = kHeader) {
  std::string page(header);
  page += '\n';
  for (const std::string& e : events) page += e + '\n';
  return page;
}

// The text form of frames shared with the fuzzers (grafana_testing/frame_diff.h).
using grafana_testing::Cell;
using grafana_testing::Describe;
using grafana_testing::FrameDifference;
using grafana_testing::Number;
using grafana_testing::TypeName;

// The results counter's value for `query_type` (0 when never added to).
inline double ResultsCounter(std::string_view query_type) {
  const std::string text = grafana::metrics::GatherText();
  const std::string prefix =
      "grafana_plugin_quarlo_search_results_total{query_type=\"" + std::string(query_type) + "\"} ";
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return 0;
  return std::stod(text.substr(at + prefix.size()));
}

// Frames built the streaming way and the plain way, shared with the fuzzers.
using quarlo_testing::BuildPlain;
using quarlo_testing::BuildStreaming;
using quarlo_testing::Built;

}  // namespace frames_builder_test
