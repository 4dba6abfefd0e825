// JsonValue is what every JSON document from the search service is read
// into: null, boolean, number (always a double; there is no integer type),
// string, array, or object. An object keeps its members in document order;
// when a name repeats, only its last occurrence stays (value and position),
// so walking the members in order meets the names as their last assignment
// did.
//
// Reading uses simdjson's On-Demand API. Anything that is not one valid JSON
// value fails with simdjson's description of the fault: invalid UTF-8,
// unescaped control characters in strings, a number outside the double range
// (an integer too long for 64 bits still reads as a double), trailing
// content, or nesting deeper than kMaxJsonDepth.
//
// A JsonValue is a plain value type: copies are independent, and any number
// of threads may read a const JsonValue.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "grafana/error.h"

namespace quarlo {

// Deepest nesting of arrays and objects that a document may have; deeper
// documents fail rather than exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;
  using Array = std::vector<JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  // Defined below, where Member is complete, and overloaded instead of taking
  // default arguments: clang needs Member complete for both.
  static JsonValue Bool(bool b);
  static JsonValue Number(double d);
  static JsonValue String(std::string s);
  static JsonValue MakeArray();
  static JsonValue MakeArray(Array a);
  // `members` must not repeat a name.
  static JsonValue MakeObject();
  static JsonValue MakeObject(Object members);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; each requires the matching type.
  bool as_bool() const { return std::get<1>(v_); }
  double as_number() const { return std::get<2>(v_); }
  const std::string& as_string() const { return std::get<3>(v_); }
  const Array& as_array() const { return std::get<4>(v_); }
  const Object& as_object() const { return std::get<5>(v_); }

  // The member named exactly `name`, or nullptr (also when not an object).
  const JsonValue* Find(std::string_view name) const;
  // The last member (in document order) whose name equals `name` under Go's
  // case folding (ASCII letters, plus the Kelvin sign and long s), or
  // nullptr. This is the member a Go record field named `name` ends up with.
  const JsonValue* FindFold(std::string_view name) const;
  // Removes the member named exactly `name`; false when there is none.
  bool Remove(std::string_view name);

  // Compact JSON text: no white space, object members sorted by name in byte
  // order (a map's form), strings and numbers as grafana::json writes them.
  std::string ToJson() const;
  void AppendJson(std::string* out) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  using Storage = std::variant<std::monostate, bool, double, std::string, Array, Object>;
  explicit JsonValue(Storage v);
  Storage v_;
};

struct JsonValue::Member {
  std::string name;
  JsonValue value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline JsonValue::JsonValue(Storage v) : v_(std::move(v)) {}
inline JsonValue JsonValue::Bool(bool b) { return JsonValue(Storage(std::in_place_index<1>, b)); }
inline JsonValue JsonValue::Number(double d) { return JsonValue(Storage(std::in_place_index<2>, d)); }
inline JsonValue JsonValue::String(std::string s) { return JsonValue(Storage(std::in_place_index<3>, std::move(s))); }
inline JsonValue JsonValue::MakeArray() { return JsonValue(Storage(std::in_place_index<4>)); }
inline JsonValue JsonValue::MakeArray(Array a) { return JsonValue(Storage(std::in_place_index<4>, std::move(a))); }
inline JsonValue JsonValue::MakeObject() { return JsonValue(Storage(std::in_place_index<5>)); }
inline JsonValue JsonValue::MakeObject(Object members) {
  return JsonValue(Storage(std::in_place_index<5>, std::move(members)));
}

// Reads `text` as one JSON value (white space around it allowed). Copies the
// text once to add simdjson's padding.
grafana::Result<JsonValue> ParseJson(std::string_view text);

// As ParseJson for text that is already followed by SIMDJSON_PADDING
// readable bytes.
grafana::Result<JsonValue> ParseJsonPadded(simdjson::padded_string_view text, simdjson::ondemand::parser& parser);

// Materialises an On-Demand value (or object) that sits `depth` levels deep.
// Consumes it fully. Fails with the reader's error code.
simdjson::error_code ReadJsonValue(simdjson::ondemand::value value, int depth, JsonValue* out);
simdjson::error_code ReadJsonObject(simdjson::ondemand::object object, int depth, JsonValue* out);

// Reads the root of an On-Demand document and checks that nothing follows it.
// A null root fails with N_ATOM_ERROR: check the text with IsNullDocument
// first.
simdjson::error_code ReadJsonDocument(simdjson::ondemand::document& doc, JsonValue* out);

// Whether nothing but white space is left in `doc` after its root value.
bool AtDocumentEnd(simdjson::ondemand::document& doc);

// Whether `text` is the JSON document null: the letters with nothing but
// white space around them. A null root is recognised on its text, never with
// document::is_null(): Debian 12's simdjson checks the wrong byte after the
// letters there, taking "nullx " for null and refusing "null " at the end of
// a buffer.
bool IsNullDocument(std::string_view text);

// The name Go's JSON messages give a value's kind: "null", "bool", "number",
// "string", "array" or "object".
std::string_view KindName(JsonValue::Type type);
// The same for the kind simdjson's reader reports.
std::string_view KindName(simdjson::ondemand::json_type type);

}  // namespace quarlo
