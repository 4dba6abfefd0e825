// Grafana's column-oriented data frame, as much of it as this host layer
// offers: a named frame with a reference id, holding named, nullable fields
// (columns) of four element types. Each field keeps its values in Arrow's
// memory layout as it grows (validity bits, fixed-width values or bit-packed
// booleans, string offsets and bytes), so encoding it (arrow_writer.h) is
// little more than copying buffers.
//
// Appending costs no allocation per value: the buffers are vectors that grow
// geometrically (Reserve avoids even that). Invariants kept by every method:
// validity() and bools() hold exactly ceil(size/8) bytes and every bit past
// the last row is 0; a kString field always has size+1 offsets, starting at 0.
//
// A Frame is owned by one thread at a time; no method is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grafana {

enum class FieldType { kBool, kFloat64, kString, kTime };

// The field's display configuration; only the display range is modelled.
struct FieldConfig {
  std::optional<double> min;
  std::optional<double> max;
};

class Field {
 public:
  Field(std::string name, FieldType type);

  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  size_t size() const { return size_; }
  size_t null_count() const { return null_count_; }

  // Appends one null / n nulls (any type).
  void AppendNull();
  void AppendNulls(size_t n);
  // Appends a value. A value of another type than the field's is stored as
  // a null, and so is a string that would take the field's string bytes past
  // Arrow's int32 offset limit (2 GiB).
  void AppendBool(bool v);
  void AppendFloat64(double v);
  void AppendString(std::string_view v);
  // Nanoseconds since the Unix epoch, UTC.
  void AppendTime(int64_t unix_nanos);
  // Removes the last row (value or null); does nothing on an empty field.
  // With an append it replaces the last value, e.g. when one row names the
  // same member twice and the last one wins.
  void PopBack();

  bool IsNull(size_t row) const { return !((validity_[row >> 3] >> (row & 7)) & 1); }
  bool GetBool(size_t row) const { return (bools_[row >> 3] >> (row & 7)) & 1; }
  double GetFloat64(size_t row) const;
  int64_t GetTime(size_t row) const;
  std::string_view GetString(size_t row) const;

  std::optional<FieldConfig>& config() { return config_; }
  const std::optional<FieldConfig>& config() const { return config_; }

  // Raw Arrow buffers. validity: ceil(size/8) bytes, bit set = not null
  // (kept even when there are no nulls). values: 8 bytes per row for
  // kFloat64/kTime (little-endian double / int64; 0 for null rows), string
  // data for kString, empty for kBool, whose values are bit-packed in bools().
  // offsets: size+1 int32 entries for kString (empty for other types).
  const std::vector<uint8_t>& validity() const { return validity_; }
  const std::vector<uint8_t>& bools() const { return bools_; }
  const std::vector<uint8_t>& values() const { return values_; }
  const std::vector<int32_t>& offsets() const { return offsets_; }

  // Reserves room for `rows` more rows and, for strings, `string_bytes` more
  // bytes of text.
  void Reserve(size_t rows, size_t string_bytes = 0);

 private:
  void PushBit(std::vector<uint8_t>& bits, bool set);

  std::string name_;
  FieldType type_;
  size_t size_ = 0;
  size_t null_count_ = 0;
  std::vector<uint8_t> validity_;
  std::vector<uint8_t> bools_;
  std::vector<uint8_t> values_;    // fixed-width values or string bytes
  std::vector<int32_t> offsets_;   // strings only; size_+1 entries
  std::optional<FieldConfig> config_;
};

class Frame {
 public:
  Frame() = default;
  Frame(std::string name, std::string ref_id) : name_(std::move(name)), ref_id_(std::move(ref_id)) {}

  const std::string& name() const { return name_; }
  const std::string& ref_id() const { return ref_id_; }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_ref_id(std::string ref_id) { ref_id_ = std::move(ref_id); }

  // Fields in the order they were added. Indices stay valid; references may
  // move when a field is added.
  std::vector<Field>& fields() { return fields_; }
  const std::vector<Field>& fields() const { return fields_; }
  Field& AddField(std::string name, FieldType type) { return fields_.emplace_back(std::move(name), type); }

  // Number of rows: the length of the first field (0 without fields). A
  // complete frame has fields of equal length.
  size_t rows() const { return fields_.empty() ? 0 : fields_.front().size(); }

 private:
  std::string name_;
  std::string ref_id_;
  std::vector<Field> fields_;
};

}  // namespace grafana
