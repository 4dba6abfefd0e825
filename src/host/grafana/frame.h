// Grafana's column-oriented data frame, as much of it as this host layer
// offers: a named frame with a reference id, holding named, nullable fields
// (columns) of four element types. Each field keeps its values in Arrow's
// memory layout as it grows (validity bits, fixed-width values or bit-packed
// booleans, string offsets and bytes), so encoding it (arrow_writer.h) is
// little more than copying buffers.
//
// Appending costs no allocation per value: the buffers grow geometrically
// (Reserve avoids even that), and the appends are defined here, so that
// callers can inline them. Invariants kept by every method:
// validity() and bools() hold exactly ceil(size/8) bytes and every bit past
// the last row is 0; a kString field always has size+1 offsets, starting at 0.
//
// A Frame is owned by one thread at a time; no method is thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grafana/frame_meta.h"
#include "grafana/memory_budget.h"
#include "grafana/pod_buffer.h"

namespace grafana {

enum class FieldType { kBool, kFloat64, kString, kTime };

// A link to another data source's query, opened inside Grafana: `query_json`
// is that data source's query object as JSON text, written as it is (the
// caller makes it valid JSON, e.g. {"query":"${__value.raw}"}).
struct InternalDataLink {
  std::string query_json;
  std::string datasource_uid;
  std::string datasource_name{};  // empty: not written

  bool operator==(const InternalDataLink&) const = default;
};

// A link Grafana offers on each value of a field. Grafana fills
// ${__value.raw} and the other variables in `url` and in an internal link's
// query per value when it shows the link.
struct DataLink {
  std::string title;
  std::string url;
  bool target_blank = false;
  std::optional<InternalDataLink> internal{};

  bool operator==(const DataLink&) const = default;
};

// The field's display configuration: the name Grafana shows for it (as a
// data source sets it, before any user override), the display range and
// the links offered on its values.
struct FieldConfig {
  std::optional<double> min;
  std::optional<double> max;
  std::string display_name_from_ds{};  // empty: not set
  std::vector<DataLink> links{};       // empty: not written
};

// A field's labels, sorted by key with no key twice, as Grafana's SDK
// writes them; e.g. {"host", "a"} for one series of a time series.
using FieldLabels = std::vector<std::pair<std::string, std::string>>;

class Field {
 public:
  Field(std::string name, FieldType type);

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  FieldType type() const { return type_; }
  size_t size() const { return size_; }
  size_t null_count() const { return null_count_; }

  // Appends one null / n nulls (any type).
  void AppendNull() { AppendNulls(1); }
  void AppendNulls(size_t n) {
    if (n == 0) return;
    const size_t rows = size_ + n;
    validity_.Resize(BitBytes(rows));
    switch (type_) {
      case FieldType::kBool:
        bools_.Resize(BitBytes(rows));
        break;
      case FieldType::kFloat64:
      case FieldType::kTime:
        values_.Resize(rows * 8);
        break;
      case FieldType::kString:
        offsets_.AppendFill(n, offsets_.back());
        break;
    }
    size_ = rows;
    null_count_ += n;
  }
  // Appends a value. A value of another type than the field's is stored as
  // a null, and so is a string that would take the field's string bytes past
  // Arrow's int32 offset limit (2 GiB).
  void AppendBool(bool v) {
    if (type_ != FieldType::kBool) return AppendNull();
    PushBit(validity_, true);
    PushBit(bools_, v);
    ++size_;
  }
  void AppendFloat64(double v) {
    if (type_ != FieldType::kFloat64) return AppendNull();
    PushBit(validity_, true);
    AppendWord(&v);
    ++size_;
  }
  void AppendString(std::string_view v) {
    if (char* to = AppendUninitializedString(v.size())) std::memcpy(to, v.data(), v.size());
  }
  // Appends a string of `n` bytes left unwritten and returns where they go,
  // for the caller to fill (as a string resized without initialising its
  // new bytes): the pointer stays valid until the field changes again, and
  // the row reads as those bytes once written. Null when there is nothing
  // to write: `n` is 0, or a null was appended instead, as AppendString
  // would store one.
  char* AppendUninitializedString(size_t n) {
    if (type_ != FieldType::kString || n > kMaxStringBytes - values_.size()) {
      AppendNull();
      return nullptr;
    }
    PushBit(validity_, true);
    uint8_t* to = values_.Extend(n);
    offsets_.PushBack(static_cast<int32_t>(values_.size()));
    ++size_;
    return n == 0 ? nullptr : reinterpret_cast<char*>(to);
  }
  // Nanoseconds since the Unix epoch, UTC.
  void AppendTime(int64_t unix_nanos) {
    if (type_ != FieldType::kTime) return AppendNull();
    PushBit(validity_, true);
    AppendWord(&unix_nanos);
    ++size_;
  }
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
  // Empty labels are not written.
  FieldLabels& labels() { return labels_; }
  const FieldLabels& labels() const { return labels_; }

  // Raw Arrow buffers. validity: ceil(size/8) bytes, bit set = not null
  // (kept even when there are no nulls). values: 8 bytes per row for
  // kFloat64/kTime (little-endian double / int64; 0 for null rows), string
  // data for kString, empty for kBool, whose values are bit-packed in bools().
  // offsets: size+1 int32 entries for kString (empty for other types).
  const PodBuffer<uint8_t>& validity() const { return validity_; }
  const PodBuffer<uint8_t>& bools() const { return bools_; }
  const PodBuffer<uint8_t>& values() const { return values_; }
  const PodBuffer<int32_t>& offsets() const { return offsets_; }

  // Reserves room for `rows` more rows and, for strings, `string_bytes` more
  // bytes of text.
  void Reserve(size_t rows, size_t string_bytes = 0);

  // Bytes the field's buffers and name take from the allocator.
  size_t AllocatedBytes() const;

 private:
  static constexpr size_t kMaxStringBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  static size_t BitBytes(size_t bits) { return (bits + 7) / 8; }

  // Bits past the last row are always 0, so a new byte starts cleared and
  // only set bits need writing.
  void PushBit(PodBuffer<uint8_t>& bits, bool set) {
    if ((size_ & 7) == 0) bits.PushBack(0);
    if (set) bits.back() |= static_cast<uint8_t>(1u << (size_ & 7));
  }
  void AppendWord(const void* word) { values_.Append(static_cast<const uint8_t*>(word), 8); }
  // What an append touches comes first, so that it shares cache lines.
  FieldType type_;
  size_t size_ = 0;
  size_t null_count_ = 0;
  PodBuffer<uint8_t> validity_;
  PodBuffer<uint8_t> values_;   // fixed-width values or string bytes
  PodBuffer<int32_t> offsets_;  // strings only; size_+1 entries
  std::optional<FieldConfig> config_;
  FieldLabels labels_;
  PodBuffer<uint8_t> bools_;
  std::string name_;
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

  // The frame's "meta" object; a frame without it is written without one.
  std::optional<FrameMeta>& meta() { return meta_; }
  const std::optional<FrameMeta>& meta() const { return meta_; }

  // Bytes the fields take from the allocator (AllocatedBytes of each, and
  // the field list).
  size_t AllocatedBytes() const;

  // The share of the process's memory budget that whoever fills the frame
  // draws for its buffers. It stays with the frame until its answer is
  // sent; copies of the frame share it, and the last of them gives it back.
  MemoryReservation& memory();

 private:
  std::string name_;
  std::string ref_id_;
  std::vector<Field> fields_;
  std::optional<FrameMeta> meta_;
  std::shared_ptr<MemoryReservation> memory_;
};

}  // namespace grafana
