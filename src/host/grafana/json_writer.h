// Compact JSON writing in the exact forms this system needs:
//  - strings escaped as Go's encoding/json does by default: quote and
//    backslash with a backslash; \b \f \n \r \t; other controls as \u00xx
//    (lower-case hex); "<", ">", "&", U+2028 and U+2029 as \u003c, \u003e,
//    \u0026, \u2028, \u2029; invalid UTF-8 bytes as \ufffd; everything else
//    as it is;
//  - numbers in ECMAScript's number-to-string form (shortest digits that read
//    back to the same double; exponent form below 1e-6 and from 1e21 on,
//    as 1e-7 and 1e+21). Non-finite numbers have no JSON form; callers
//    decide what to write for them (WriteNumber writes null).
// A Writer appends to a caller-owned string and does no validation of
// nesting; it is not thread-safe, but separate writers are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grafana::json {

// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string* out, std::string_view s);
// Appends `v` in ECMAScript number form; writes null when `v` is not finite.
void AppendNumber(std::string* out, double v);
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  void BeginObject() { Sep(); out_->push_back('{'); first_ = true; }
  void EndObject() { out_->push_back('}'); first_ = false; }
  void BeginArray() { Sep(); out_->push_back('['); first_ = true; }
  void EndArray() { out_->push_back(']'); first_ = false; }
  // Writes a member name; the next value call writes its value.
  void Key(std::string_view key) { Sep(); AppendString(out_, key); out_->push_back(':'); after_key_ = true; }
  void String(std::string_view s) { Sep(); AppendString(out_, s); }
  void Number(double v) { Sep(); AppendNumber(out_, v); }
  void Int(int64_t v) { Sep(); out_->append(std::to_string(v)); }
  void Bool(bool b) { Sep(); out_->append(b ? "true" : "false"); }
  void Null() { Sep(); out_->append("null"); }
  // Inserts already-valid JSON text as one value.
  void Raw(std::string_view json) { Sep(); out_->append(json); }

 private:
  void Sep() {
    if (after_key_) { after_key_ = false; return; }
    if (!first_) out_->push_back(',');
    first_ = false;
  }
  std::string* out_;
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace grafana::json
