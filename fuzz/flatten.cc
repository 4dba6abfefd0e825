// Flattening nested event values to their compact JSON text, on arbitrary
// JSON. The fast one-pass NestedJsonFlattener (reused from input to input,
// as the frame builder reuses it) must write exactly what
// FlattenNestedObjectToString writes for the same value, and that text must
// be a fixed point: read back and written again it stays the same. A
// document the flattener takes whole must be one the reader takes.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarlo/frame_builder.h"
#include "quarlo/internal/flatten.h"
#include "quarlo/internal/text_buffer.h"
#include "quarlo/json_value.h"
#include "quarlo_testing/reference_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarlo::internal::NestedJsonFlattener flattener;
  static simdjson::ondemand::parser parser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = quarlo::ParseJson(text);
  std::string want;
  if (value) {
    const quarlo::JsonValue flat = quarlo_testing::FlattenNestedObjectToString(*value);
    if (!value->is_object() && !value->is_array()) {
      FUZZ_CHECK(flat == *value, "a scalar must stay as it is");
      return 0;
    }
    FUZZ_CHECK(flat.is_string(), flat.ToJson());
    want = flat.as_string();
    auto again = quarlo::ParseJson(want);
    FUZZ_CHECK(again.has_value(), want + ": " + again.error().message());
    FUZZ_CHECK(again->ToJson() == want, want + "\nvs\n" + again->ToJson());
  }

  const simdjson::padded_string padded(text);
  simdjson::ondemand::document doc;
  simdjson::ondemand::value root;
  simdjson::ondemand::json_type type;
  if (parser.iterate(padded).get(doc) || doc.get_value().get(root) || root.type().get(type)) {
    FUZZ_CHECK(!value, "the reader took what On-Demand refused: " + std::string(text));
    return 0;
  }
  if (type != simdjson::ondemand::json_type::object && type != simdjson::ondemand::json_type::array) return 0;
  quarlo::internal::TextBuffer out;
  const simdjson::error_code error = flattener.Append(root, 1, &out);
  if (value) {
    FUZZ_CHECK(error == simdjson::SUCCESS, std::string(simdjson::error_message(error)) + ": " + std::string(text));
    FUZZ_CHECK(out.view() == want, std::string(out.view()) + "\nvs\n" + want);
  } else if (error == simdjson::SUCCESS && quarlo::AtDocumentEnd(doc)) {
    // What the flattener takes whole, the reader must take too.
    FUZZ_CHECK(false, "flattened what the reader refuses (" + value.error().message() + "): " + std::string(text));
  }
  return 0;
}
