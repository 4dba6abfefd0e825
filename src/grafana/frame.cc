/*
 * Grows and shrinks a column's Arrow buffers row by row. An append writes the validity bit, then
 * the buffers of the field's type, and raises size_ last, because PushBit takes its bit position
 * from the old size_. Typed appends that don't fit the field fall back to AppendNull, and the
 * getters read the buffers back without checking row or type.
 */
#include "grafana/frame.h"

#include <cstring>
#include <limits>

namespace grafana {

namespace {

constexpr size_t kMaxStringBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Rounds up to whole bytes: 0 bits need 0, 8 need 1, 9 need 2.
size_t BitBytes(size_t bits) { return (bits + 7) / 8; }

void AppendWord(std::vector<uint8_t>& out, const void* word) {
  const size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, word, 8);
}

}  // namespace

Field::Field(std::string name, FieldType type) : name_(std::move(name)), type_(type) {
  if (type_ == FieldType::kString) offsets_.push_back(0);
}

// Bits past the last row are always 0, so a new byte starts cleared and only
// set bits need writing.
void Field::PushBit(std::vector<uint8_t>& bits, bool set) {
  // Row 8 gives 8 & 7 == 0 and opens a second byte; row 10 then uses bit 2 of it.
  if ((size_ & 7) == 0) bits.push_back(0);
  if (set) bits.back() |= static_cast<uint8_t>(1u << (size_ & 7));
}

void Field::AppendNull() {
  PushBit(validity_, false);
  switch (type_) {
    case FieldType::kBool:
      PushBit(bools_, false);
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      // The null still takes a zeroed slot, so later rows stay at row * 8.
      values_.resize(values_.size() + 8);
      break;
    case FieldType::kString:
      offsets_.push_back(offsets_.back());
      break;
  }
  ++size_;
  ++null_count_;
}

void Field::AppendNulls(size_t n) {
  if (n == 0) return;
  const size_t rows = size_ + n;
  // New bytes arrive zeroed and the spare bits of the old last byte are already 0, so the added
  // rows read as null. From 3 rows, adding 10 gives 13 rows in 2 bytes.
  validity_.resize(BitBytes(rows));
  switch (type_) {
    case FieldType::kBool:
      bools_.resize(BitBytes(rows));
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      values_.resize(rows * 8);
      break;
    case FieldType::kString:
      offsets_.resize(rows + 1, offsets_.back());
      break;
  }
  size_ = rows;
  null_count_ += n;
}

void Field::AppendBool(bool v) {
  if (type_ != FieldType::kBool) return AppendNull();
  PushBit(validity_, true);
  PushBit(bools_, v);
  ++size_;
}

void Field::AppendFloat64(double v) {
  if (type_ != FieldType::kFloat64) return AppendNull();
  PushBit(validity_, true);
  AppendWord(values_, &v);
  ++size_;
}

void Field::AppendTime(int64_t unix_nanos) {
  if (type_ != FieldType::kTime) return AppendNull();
  PushBit(validity_, true);
  AppendWord(values_, &unix_nanos);
  ++size_;
}

void Field::AppendString(std::string_view v) {
  // The type test must come first: only string fields keep values_ within the limit, so only there
  // can the subtraction not wrap.
  if (type_ != FieldType::kString || v.size() > kMaxStringBytes - values_.size()) return AppendNull();
  PushBit(validity_, true);
  const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
  values_.insert(values_.end(), bytes, bytes + v.size());  // same element type: one memcpy
  offsets_.push_back(static_cast<int32_t>(values_.size()));
  ++size_;
}

void Field::PopBack() {
  if (size_ == 0) return;
  const size_t row = size_ - 1;
  // Must run before the validity bit is cleared below, or every removed row would count as null.
  if (IsNull(row)) --null_count_;
  // Clear the row's bits before shrinking so that the bits past the end stay 0.
  const uint8_t keep = static_cast<uint8_t>(~(1u << (row & 7)));
  // Removing row 10 clears bit 2 of byte 1, which stays; removing row 8 drops byte 1 altogether.
  validity_[row >> 3] &= keep;
  validity_.resize(BitBytes(row));
  switch (type_) {
    case FieldType::kBool:
      bools_[row >> 3] &= keep;
      bools_.resize(BitBytes(row));
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      values_.resize(row * 8);
      break;
    case FieldType::kString:
      offsets_.pop_back();
      // The offset now last is where the removed string began, so this cuts exactly its bytes.
      values_.resize(static_cast<size_t>(offsets_.back()));
      break;
  }
  size_ = row;
}

double Field::GetFloat64(size_t row) const {
  double v;
  std::memcpy(&v, values_.data() + row * 8, 8);
  return v;
}

int64_t Field::GetTime(size_t row) const {
  int64_t v;
  std::memcpy(&v, values_.data() + row * 8, 8);
  return v;
}

std::string_view Field::GetString(size_t row) const {
  const auto begin = static_cast<size_t>(offsets_[row]);
  const auto end = static_cast<size_t>(offsets_[row + 1]);
  return std::string_view(reinterpret_cast<const char*>(values_.data()) + begin, end - begin);
}

void Field::Reserve(size_t rows, size_t string_bytes) {
  const size_t total = size_ + rows;
  validity_.reserve(BitBytes(total));
  switch (type_) {
    case FieldType::kBool:
      bools_.reserve(BitBytes(total));
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      values_.reserve(total * 8);
      break;
    case FieldType::kString:
      offsets_.reserve(total + 1);
      values_.reserve(values_.size() + string_bytes);
      break;
  }
}

}  // namespace grafana
