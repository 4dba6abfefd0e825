/*
 * Rebuilds fields from a list of row indexes; a frame uses one list for all its fields, so their
 * rows stay aligned.
 */
#include "quarlo/field_rows.h"

namespace quarlo {

grafana::Field CopyRows(const grafana::Field& from, const std::vector<size_t>& rows) {
  grafana::Field to(from.name(), from.type());
  size_t text_bytes = 0;
  // Counts the text first so that one Reserve covers it. A repeated row counts each time: rows 2,
  // 0, 2 with "ab" at 2 and a null at 0 need 4 bytes.
  if (from.type() == grafana::FieldType::kString) {
    for (size_t row : rows) text_bytes += from.IsNull(row) ? 0 : from.GetString(row).size();
  }
  to.Reserve(rows.size(), text_bytes);
  for (size_t row : rows) {
    if (from.IsNull(row)) {
      to.AppendNull();
      continue;
    }
    switch (from.type()) {
      case grafana::FieldType::kBool: to.AppendBool(from.GetBool(row)); break;
      case grafana::FieldType::kFloat64: to.AppendFloat64(from.GetFloat64(row)); break;
      case grafana::FieldType::kString: to.AppendString(from.GetString(row)); break;
      case grafana::FieldType::kTime: to.AppendTime(from.GetTime(row)); break;
    }
  }
  to.config() = from.config();
  to.labels() = from.labels();
  return to;
}

void SelectRows(grafana::Frame& frame, const std::vector<size_t>& rows) {
  for (grafana::Field& field : frame.fields()) field = CopyRows(field, rows);
}

// The pointer leads into the frame, and SelectRows overwrites that field, so work out row indexes
// from it first.
const grafana::Field* TimeField(const grafana::Frame& frame) {
  for (const grafana::Field& f : frame.fields()) {
    if (f.type() == grafana::FieldType::kTime) return &f;
  }
  return nullptr;
}

}  // namespace quarlo
