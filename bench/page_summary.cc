// page_summary: the results frame of one page, summarised in the same form as
// the reference benchmark's `go-baseline -summary`, so the two frames can be
// compared with diff:
//
//   page_summary [--arrow FILE] PAGE
//
// Prints "columns: C, rows: R, warnings: W" (W: the "unable to add field"
// lines), then one line per column sorted by name: name, type, length,
// non-null count and, when set, the display range as Go's %v prints floats.
// --arrow also writes the frame's Arrow IPC file to FILE, so the frames that
// builds for two architectures make of one page can be compared byte for byte.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/arrow_writer.h"
#include "grafana/frame.h"
#include "grafana/go_float.h"
#include "grafana/logger.h"
#include "quarlo/frame_builder.h"
#include "quarlo/result_page.h"

namespace {

const char* TypeName(grafana::FieldType t) {
  switch (t) {
    case grafana::FieldType::kBool: return "bool";
    case grafana::FieldType::kFloat64: return "float64";
    case grafana::FieldType::kString: return "string";
    case grafana::FieldType::kTime: return "time";
  }
  return "?";
}

std::string GoFloat(double v) {
  std::string s;
  grafana::AppendGoFloat(&s, v);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* arrow_path = nullptr;
  if (argc == 4 && std::string_view(argv[1]) == "--arrow") {
    arrow_path = argv[2];
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: page_summary [--arrow FILE] PAGE\n");
    return 2;
  }
  const char* page_path = argv[argc - 1];
  std::ifstream in(page_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "page_summary: cannot read %s\n", page_path);
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const quarlo::PaddedBody body(content.str());

  int warnings = 0;
  grafana::log::ScopedSink count_warnings([&](std::string_view line) {
    if (line.find("\"@message\":\"unable to add field\"") != std::string_view::npos) ++warnings;
  });
  grafana::Frame frame("results", "A");
  quarlo::FrameBuilder builder(&frame, "summary");
  quarlo::PageReader reader(&builder);
  // The body's own padding follows its bytes.
  reader.Feed(body.view().data(), body.size(), simdjson::SIMDJSON_PADDING);
  auto page = reader.Finish();
  if (!page) {
    std::fprintf(stderr, "page_summary: %s\n", page.error().message().substr(0, 300).c_str());
    return 1;
  }
  const int64_t rows = builder.Commit(-1, "completed");
  quarlo::PadFieldsToEventCount(frame, rows);
  if (arrow_path != nullptr) {
    const std::string arrow = grafana::EncodeArrowFile(frame);
    std::ofstream out(arrow_path, std::ios::binary);
    if (!out.write(arrow.data(), static_cast<std::streamsize>(arrow.size())) || !out.flush()) {
      std::fprintf(stderr, "page_summary: cannot write %s\n", arrow_path);
      return 1;
    }
  }

  std::printf("columns: %zu, rows: %lld, warnings: %d\n", frame.fields().size(), static_cast<long long>(rows),
              warnings);
  std::vector<const grafana::Field*> fields;
  for (const grafana::Field& f : frame.fields()) fields.push_back(&f);
  std::sort(fields.begin(), fields.end(), [](const grafana::Field* a, const grafana::Field* b) {
    return a->name() < b->name();
  });
  for (const grafana::Field* f : fields) {
    std::string range;
    if (f->config() && f->config()->min && f->config()->max) {
      range = " min=" + GoFloat(*f->config()->min) + " max=" + GoFloat(*f->config()->max);
    }
    std::printf("  %-24s %-7s len=%zu non-null=%zu%s\n", f->name().c_str(), TypeName(f->type()), f->size(),
                f->size() - f->null_count(), range.c_str());
  }
  return 0;
}
