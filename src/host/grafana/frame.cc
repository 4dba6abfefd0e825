/*
 * Holds the column operations that are not inlined: removing a row, reading values back, reserving
 * room and counting memory. The row count, validity bits and value buffers must shrink together,
 * because appends derive the next bit position from the row count. The getters check neither type,
 * range nor nullness, so the caller must know all three.
 */
#include "grafana/frame.h"

#include <cstring>

namespace grafana {

Field::Field(std::string name, FieldType type) : type_(type), name_(std::move(name)) {
  // The leading 0 is the first string's start; appending a null also reads the last offset, so the
  // buffer must never be empty.
  if (type_ == FieldType::kString) offsets_.PushBack(0);
}

void Field::PopBack() {
  if (size_ == 0) return;
  const size_t row = size_ - 1;
  if (IsNull(row)) --null_count_;
  // Clear the row's bits before shrinking so that the bits past the end stay 0.
  const uint8_t keep = static_cast<uint8_t>(~(1u << (row & 7)));
  validity_[row >> 3] &= keep;
  validity_.Resize(BitBytes(row));
  switch (type_) {
    case FieldType::kBool:
      bools_[row >> 3] &= keep;
      bools_.Resize(BitBytes(row));
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      values_.Resize(row * 8);
      break;
    case FieldType::kString:
      offsets_.Resize(row + 1);
      // The offset now last is where the removed string began. With "ab" and "cde", offsets 0, 2,
      // 5 become 0, 2 and the bytes shrink to 2.
      values_.Resize(static_cast<size_t>(offsets_.back()));
      break;
  }
  size_ = row;
}

size_t Field::AllocatedBytes() const {
  return validity_.allocated_bytes() + values_.allocated_bytes() + offsets_.allocated_bytes() +
         bools_.allocated_bytes() + name_.capacity();
}

size_t Frame::AllocatedBytes() const {
  size_t bytes = fields_.capacity() * sizeof(Field);
  for (const Field& field : fields_) bytes += field.AllocatedBytes();
  return bytes;
}

MemoryReservation& Frame::memory() {
  // Created on first use, so a copy of the frame made before then gets a reservation of its own.
  if (!memory_) memory_ = std::make_shared<MemoryReservation>();
  return *memory_;
}

double Field::GetFloat64(size_t row) const {
  double v;
  // The buffer holds plain bytes; memcpy reads the value without alignment or aliasing trouble.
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
  // A null row has equal offsets and reads as an empty view. The view points into the buffer, so
  // changing the field can invalidate it.
  return std::string_view(reinterpret_cast<const char*>(values_.data()) + begin, end - begin);
}

void Field::Reserve(size_t rows, size_t string_bytes) {
  const size_t total = size_ + rows;
  validity_.Reserve(BitBytes(total));
  switch (type_) {
    case FieldType::kBool:
      bools_.Reserve(BitBytes(total));
      break;
    case FieldType::kFloat64:
    case FieldType::kTime:
      values_.Reserve(total * 8);
      break;
    case FieldType::kString:
      offsets_.Reserve(total + 1);
      values_.Reserve(values_.size() + string_bytes);
      break;
  }
}

}  // namespace grafana
