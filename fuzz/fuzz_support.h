// Helpers shared by the fuzz targets: a check that aborts (so libFuzzer
// records the input), a log sink that keeps stderr quiet while checking
// that every entry stays one JSON line whatever the input held, and a
// field-by-field frame comparison. Fuzz targets run on one thread.
#pragma once

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "grafana/frame.h"
#include "grafana/logger.h"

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

// "" when the frames hold the same names, types, lengths, nulls and values
// (doubles bit for bit) and, with `with_config`, the same display ranges;
// otherwise the first difference.
inline std::string FrameDifference(const grafana::Frame& a, const grafana::Frame& b, bool with_config) {
  if (a.name() != b.name() || a.ref_id() != b.ref_id()) return "frame name or refId";
  if (a.fields().size() != b.fields().size()) {
    return "field count " + std::to_string(a.fields().size()) + " vs " + std::to_string(b.fields().size());
  }
  for (size_t i = 0; i < a.fields().size(); ++i) {
    const grafana::Field& x = a.fields()[i];
    const grafana::Field& y = b.fields()[i];
    const std::string where = "field " + std::to_string(i) + " (" + x.name() + ")";
    if (x.name() != y.name() || x.type() != y.type()) return where + ": name or type";
    if (x.size() != y.size()) return where + ": size " + std::to_string(x.size()) + " vs " + std::to_string(y.size());
    if (x.null_count() != y.null_count()) return where + ": null count";
    for (size_t r = 0; r < x.size(); ++r) {
      if (x.IsNull(r) != y.IsNull(r)) return where + ": null at row " + std::to_string(r);
      if (x.IsNull(r)) continue;
      bool same = true;
      switch (x.type()) {
        case grafana::FieldType::kBool: same = x.GetBool(r) == y.GetBool(r); break;
        case grafana::FieldType::kFloat64: same = SameBits(x.GetFloat64(r), y.GetFloat64(r)); break;
        case grafana::FieldType::kString: same = x.GetString(r) == y.GetString(r); break;
        case grafana::FieldType::kTime: same = x.GetTime(r) == y.GetTime(r); break;
      }
      if (!same) return where + ": value at row " + std::to_string(r);
    }
    if (with_config) {
      if (x.config().has_value() != y.config().has_value()) return where + ": config presence";
      if (x.config() && (x.config()->min != y.config()->min || x.config()->max != y.config()->max)) {
        return where + ": config range";
      }
    }
  }
  return {};
}

}  // namespace fuzz
