// Reads back an Arrow IPC file of the shape EncodeArrowFile (arrow_writer.h)
// writes: our four column types (Bool, FloatingPoint DOUBLE, Utf8,
// Timestamp NANOSECOND), no dictionaries, no compression, zero or one record
// batch. It checks the framing as strictly as Grafana's reader does (magic at
// both ends, footer, continuation markers, 8-byte multiples, Block lengths
// that match the messages, a stream Schema message equal to the footer's,
// EOS right before the footer) and every offset and length against the
// bytes, so malformed input of any kind gives an Error, never a crash or an
// out-of-bounds read. Used by the test host to print frames and by tests for
// round trips.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"

namespace grafana {

// Key/value metadata in file order.
using ArrowMetadata = std::vector<std::pair<std::string, std::string>>;

struct ArrowFieldInfo {
  std::string name;
  FieldType type = FieldType::kString;
  bool nullable = false;
  ArrowMetadata metadata;
  // The Timestamp's time zone when the slot is present (never for our files).
  std::optional<std::string> timezone;

  bool operator==(const ArrowFieldInfo&) const = default;
};

struct ArrowFile {
  ArrowMetadata schema_metadata;
  std::vector<ArrowFieldInfo> fields;  // schema order, parallel to frame.fields()
  size_t record_batches = 0;           // as listed in the footer
  // Layout of the record batch, when there is one, in file order:
  // (length, null_count) per field, (offset, length) per body buffer.
  std::vector<std::pair<int64_t, int64_t>> nodes;
  std::vector<std::pair<int64_t, int64_t>> buffers;
  int64_t body_length = 0;
  // Name and refId from the schema metadata ("" when absent), the fields with
  // their values, and each field's display name, range and links from its
  // "config" metadata.
  Frame frame;
};

// Decodes `bytes`; fails with a message naming the first problem found.
Result<ArrowFile> ReadArrowFile(std::string_view bytes);

}  // namespace grafana
