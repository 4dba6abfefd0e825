/*
 * Writes a frame as one JSON object in two passes over its fields: first the schema, then the
 * values column by column. The two arrays run in the same order, which is how a reader matches
 * values to names. FormatFrameBytesJson decodes Arrow bytes first and puts a decoding failure into
 * an error object, so its caller gets JSON either way.
 */
#include "frame_json.h"

#include <cstdint>

#include "grafana/json_writer.h"

namespace plugin_host {
namespace {

std::string_view JsonTypeName(grafana::FieldType t) {
  switch (t) {
    case grafana::FieldType::kBool: return "boolean";
    case grafana::FieldType::kFloat64: return "number";
    case grafana::FieldType::kString: return "string";
    case grafana::FieldType::kTime: return "time";
  }
  return "other";
}

// A field may be shorter than the frame; rows past its end are written as null so that all columns
// come out equally long.
void AppendValue(std::string* out, const grafana::Field& f, size_t row) {
  if (row >= f.size() || f.IsNull(row)) {
    *out += "null";
    return;
  }
  switch (f.type()) {
    case grafana::FieldType::kBool: *out += f.GetBool(row) ? "true" : "false"; return;
    case grafana::FieldType::kFloat64: grafana::json::AppendNumber(out, f.GetFloat64(row)); return;
    case grafana::FieldType::kString: grafana::json::AppendString(out, f.GetString(row)); return;
    // Whole milliseconds (rounded down), as Grafana's JSON form carries times.
    case grafana::FieldType::kTime: {
      int64_t nanos = f.GetTime(row);
      // Integer division rounds toward zero, so a negative remainder needs one less: -1,500,000 ns
      // divides to -1 with remainder -500,000 and gives -2 ms. Without this, times before 1970
      // would round up.
      int64_t millis = nanos / 1'000'000 - (nanos % 1'000'000 < 0 ? 1 : 0);
      *out += std::to_string(millis);
      return;
    }
  }
}

}  // namespace

std::string FormatFrameJson(const grafana::Frame& frame) {
  std::string out = "{\"schema\":{\"name\":";
  grafana::json::AppendString(&out, frame.name());
  out += ",\"refId\":";
  grafana::json::AppendString(&out, frame.ref_id());
  out += ",\"fields\":[";
  const auto& fields = frame.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    grafana::json::AppendString(&out, fields[i].name());
    out += ",\"type\":\"";
    out += JsonTypeName(fields[i].type());
    out += "\"}";
  }
  out += "]},\"data\":{\"values\":[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    // Runs to the frame's row count, not the field's, and leaves the gap to AppendValue.
    for (size_t r = 0; r < frame.rows(); ++r) {
      if (r > 0) out += ',';
      AppendValue(&out, fields[i], r);
    }
    out += ']';
  }
  out += "]}}";
  return out;
}

std::string FormatFrameBytesJson(std::string_view arrow_bytes) {
  auto file = grafana::ReadArrowFile(arrow_bytes);
  if (!file) {
    std::string out = "{\"error\":";
    grafana::json::AppendString(&out, "frame could not be decoded: " + file.error().message());
    return out + "}";
  }
  return FormatFrameJson(file->frame);
}

}  // namespace plugin_host
