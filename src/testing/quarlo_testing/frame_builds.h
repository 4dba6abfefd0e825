// One frame built from result pages in the two ways tests and fuzzers
// compare: streaming, with events going into a FrameBuilder while each page
// is parsed, and plain, with each page parsed whole and its events given to
// the reference builder (reference_builder.h). Both commit or add only the
// pages the page filter takes, stop at the first page that fails, and pad
// the columns at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/frame_builder.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"
#include "quarlo_testing/plain_page.h"

namespace quarlo_testing {

struct BuildOptions {
  std::string query_type = "test";
  quarlo::FrameBuilder::PageFilter accept;  // without it every page is taken
  // Streaming only: each page is fed to a PageReader in chunks of these
  // sizes in turn; when empty, each page is parsed whole.
  std::vector<size_t> chunks;
  quarlo::FrameBudget budget;
};

struct Built {
  grafana::Frame frame{"results", "A"};
  int64_t events = 0;
  bool ok = true;
  std::string error;  // why a page failed, when !ok
  // Plain only: the lines the rules ask for while columns are made
  // (reference_builder.h).
  std::vector<std::string> lines;
};

Built BuildStreaming(const std::vector<std::string>& pages, const BuildOptions& options = {});
Built BuildPlain(const std::vector<std::string>& pages, const BuildOptions& options = {});

// `page` through a PageReader, chunk by chunk with `sizes` in turn, each
// chunk copied to an allocation of its own size so that reading past it
// shows. Without a sink the events are collected, as ParseResultPage
// (plain_page.h) collects them.
grafana::Result<ParsedPage> ReadInChunks(std::string_view page, const std::vector<size_t>& sizes,
                                         quarlo::PageEventSink* sink);

// The header's totalEventCount as Commit takes it (-1 when absent), and the
// job's status ("" when absent).
int64_t TotalEventCount(const quarlo::JsonValue& header);
std::string Status(const quarlo::JsonValue& header);

}  // namespace quarlo_testing
