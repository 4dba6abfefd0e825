// page_bench: how fast one result page becomes the results frame, Arrow
// encoding included.
//
//   page_bench [--reps N] [--warmup N] [--return-memory] [--time-series] PAGE
//
// The page file is read into memory once (not timed). Each rep hands it to a
// PageReader in pieces of 64 KiB, the most the plugin's curl handles deliver
// at a time, as the plugin reads a page while it arrives, building a fresh
// "results" frame through a FrameBuilder while the lines are parsed, commits
// the page, pads the frame, and encodes it as the plugin answers: a
// QueryData answer in wire form (Arrow file inside), handed over as the gRPC
// byte buffer the server would send, all of it looking at a live call's end
// as the plugin does. Log lines are formatted as always but
// dropped instead of written to stderr. Single-threaded.
//
// Each rep builds a fresh frame, as each query of the plugin does, with the
// plugin's allocator settings (grafana/memory_keeper.h): freed memory stays
// in the process for the next rep, as it stays for the next query while
// queries arrive. --return-memory uses the C library's defaults instead,
// under which freed memory of that size goes back to the system between
// reps and every rep faults it in again (on some virtual machines that
// costs more than the work itself).
//
// --time-series turns the frame into its series (quarlo/time_series_frame.h)
// before encoding them, as a query formatted as time series does.
//
// Prints one line with the median throughput (1 MB = 10^6 bytes of the page
// file), then one line describing the frame and the median time of the same
// work without the Arrow encoding; with --time-series, a third line with the
// series count and the median time of the conversion alone.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/frame.h"
#include "grafana/logger.h"
#include "grafana/memory_keeper.h"
#include "grafana/query_data_wire.h"
#include "quarlo/frame_builder.h"
#include "quarlo/result_page.h"
#include "quarlo/time_series_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "page_bench: %s\n", what.c_str());
  std::exit(1);
}

int ParseCount(const char* flag, const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1'000'000) Fail(std::string("bad value for ") + flag + ": " + text);
  return static_cast<int>(v);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Rep {
  double build_seconds;  // parse + frame + pad (+ the conversion to series)
  double total_seconds;  // ... + Arrow encoding
  double cpu_seconds;    // CPU time of the whole rep; differs from total_seconds on a busy machine
  double convert_seconds;  // the conversion to series alone (--time-series)
  size_t series;
  size_t columns;
  size_t rows;
  size_t answer_bytes;  // the QueryData answer on the wire, Arrow file included
};

// The receive buffer the plugin gives curl (quarlo/http/curl_transfer.cc).
constexpr size_t kCurlChunk = 64 * 1024;

Rep RunOnce(std::string_view bytes, bool time_series) {
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  grafana::Frame frame("results", "A");
  quarlo::FrameBuilder builder(&frame, "query");
  // A live call, looked at as the plugin looks at its calls.
  const grafana::DeadlineContext call(std::chrono::hours(1));
  builder.set_context(&call);
  quarlo::PageReader reader(&builder);
  for (size_t at = 0; at < bytes.size(); at += kCurlChunk) {
    reader.Feed(bytes.data() + at, std::min(kCurlChunk, bytes.size() - at));
  }
  auto page = reader.Finish();
  if (!page) Fail(page.error().message().substr(0, 200));
  const int64_t events = builder.Commit(-1, "completed");
  quarlo::PadFieldsToEventCount(frame, events);
  const size_t columns = frame.fields().size(), rows = frame.rows();
  grafana::QueryDataResponse response;
  const auto t_convert = Clock::now();
  if (time_series) {
    auto series = quarlo::ToTimeSeriesFrames(frame);
    if (!series) Fail(series.error().message());
    response.responses["A"].frames = std::move(*series);
  } else {
    response.responses["A"].frames.push_back(std::move(frame));
  }
  const auto t1 = Clock::now();
  const size_t series = time_series ? response.responses["A"].frames.size() : 0;
  const grafana::QueryDataWire wire(std::move(response), &call);
  const grpc::ByteBuffer sent = wire.ToByteBuffer();
  const auto t2 = Clock::now();
  const double cpu1 = ThreadCpuSeconds();
  return Rep{std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t0).count(),
             cpu1 - cpu0, std::chrono::duration<double>(t1 - t_convert).count(), series, columns, rows,
             sent.Length()};
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 30;
  int warmup = 3;
  bool return_memory = false;
  bool time_series = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--return-memory") == 0) {
      return_memory = true;
    } else if (std::strcmp(argv[i], "--time-series") == 0) {
      time_series = true;
    } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = ParseCount("--reps", argv[++i]);
    } else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
      warmup = ParseCount("--warmup", argv[++i]);
    } else if (argv[i][0] == '-' || path != nullptr) {
      Fail(std::string("usage: page_bench [--reps N] [--warmup N] [--return-memory] [--time-series] PAGE (bad argument ") + argv[i] +
           ")");
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) Fail("usage: page_bench [--reps N] [--warmup N] [--return-memory] [--time-series] PAGE");
  if (reps < 1) reps = 1;
  if (!return_memory && !grafana::MemoryKeeper::KeepFreedMemory()) Fail("cannot set the allocator's thresholds");

  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot read ") + path);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string bytes = std::move(content).str();

  grafana::log::ScopedSink drop_logs([](std::string_view) {});
  std::vector<double> build, total, cpu, convert;
  Rep last{};
  for (int i = 0; i < warmup + reps; ++i) {
    last = RunOnce(bytes, time_series);
    if (i < warmup) continue;
    build.push_back(last.build_seconds);
    total.push_back(last.total_seconds);
    cpu.push_back(last.cpu_seconds);
    convert.push_back(last.convert_seconds);
  }

  const double mb = static_cast<double>(bytes.size()) / 1e6;
  const double t_total = Median(total);
  const double t_build = Median(build);
  std::printf("page_to_frame+arrow%s: %.1f MB/s, %.0f events/s (median of %d runs)\n",
              return_memory ? " (memory returned)" : "", mb / t_total, static_cast<double>(last.rows) / t_total, reps);
  std::printf("frame: %zu columns x %zu rows, answer %zu bytes; median %.2f ms with Arrow (%.2f ms CPU), "
              "%.2f ms without (page_to_frame: %.1f MB/s)\n",
              last.columns, last.rows, last.answer_bytes, t_total * 1e3, Median(cpu) * 1e3, t_build * 1e3,
              mb / t_build);
  if (time_series) {
    std::printf("time_series: %zu series, median %.2f ms to convert (included above)\n", last.series,
                Median(convert) * 1e3);
  }
  return 0;
}
