/*
 * Builds one-line text for a column out of its cells, and compares two frames by walking them in
 * step and returning at the first mismatch. The comparison runs from coarse to fine, from frame
 * names and field count down to single values and, on request, config and labels, so later steps
 * rely on what earlier ones settled.
 */
#include "grafana_testing/frame_diff.h"

#include <charconv>
#include <cstring>

namespace grafana_testing {

std::string Number(double v) {
  char buf[64];
  // to_chars writes no terminator, so the string ends at r.ptr. The shortest form of a double
  // needs at most 24 characters, which the buffer always holds.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* TypeName(grafana::FieldType t) {
  switch (t) {
    case grafana::FieldType::kBool: return "bool";
    case grafana::FieldType::kFloat64: return "number";
    case grafana::FieldType::kString: return "string";
    case grafana::FieldType::kTime: return "time";
  }
  return "?";
}

std::string Cell(const grafana::Field& f, size_t row) {
  // Quotes keep a null cell, null, apart from a string holding that word, "null".
  if (f.IsNull(row)) return "null";
  switch (f.type()) {
    case grafana::FieldType::kBool: return f.GetBool(row) ? "true" : "false";
    case grafana::FieldType::kFloat64: return Number(f.GetFloat64(row));
    case grafana::FieldType::kTime: return "t" + std::to_string(f.GetTime(row));
    case grafana::FieldType::kString: return "\"" + std::string(f.GetString(row)) + "\"";
  }
  return "?";
}

std::string Describe(const grafana::Field& f) {
  std::string s = f.name() + " " + TypeName(f.type()) + " [";
  // A float column v holding 1 and null, with min 0 and no max, gives: v number [1, null] 0..-
  for (size_t row = 0; row < f.size(); ++row) s += (row ? ", " : "") + Cell(f, row);
  s += "]";
  if (f.config()) {
    s += " " + (f.config()->min ? Number(*f.config()->min) : "-") + ".." +
         (f.config()->max ? Number(*f.config()->max) : "-");
  }
  return s;
}

std::vector<std::string> Describe(const grafana::Frame& frame) {
  std::vector<std::string> out;
  for (const grafana::Field& f : frame.fields()) out.push_back(Describe(f));
  return out;
}

namespace {

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to one with the same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::string FrameDifference(const grafana::Frame& a, const grafana::Frame& b, bool with_config) {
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
      // Equal counts can still hide nulls in different rows.
      if (x.IsNull(r) != y.IsNull(r)) return where + ": null at row " + std::to_string(r);
      if (x.IsNull(r)) continue;
      bool same = true;
      // Switching on x alone is enough, since y was found to have the same type.
      switch (x.type()) {
        case grafana::FieldType::kBool: same = x.GetBool(r) == y.GetBool(r); break;
        case grafana::FieldType::kFloat64: same = SameBits(x.GetFloat64(r), y.GetFloat64(r)); break;
        case grafana::FieldType::kString: same = x.GetString(r) == y.GetString(r); break;
        case grafana::FieldType::kTime: same = x.GetTime(r) == y.GetTime(r); break;
      }
      if (!same) return where + ": value at row " + std::to_string(r);
    }
    if (with_config) {
      // Once presence agrees, testing x.config() alone allows y.config() to be dereferenced below.
      if (x.config().has_value() != y.config().has_value()) return where + ": config presence";
      if (x.config() && (x.config()->min != y.config()->min || x.config()->max != y.config()->max)) {
        return where + ": config range";
      }
      if (x.config() && x.config()->display_name_from_ds != y.config()->display_name_from_ds) {
        return where + ": display name";
      }
      if (x.config() && x.config()->links != y.config()->links) return where + ": links";
      // Labels are compared even when neither field has a config.
      if (x.labels() != y.labels()) return where + ": labels";
    }
  }
  return {};
}

}  // namespace grafana_testing
