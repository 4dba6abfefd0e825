/*
 * Finds a name's index by linear probing from the low bits of its hash, comparing names only where
 * the upper halves match. A new name is appended first and entered in the table after any growth,
 * so a probe always meets an empty slot.
 */
#include "quarlo/internal/name_table.h"

namespace quarlo::internal {

uint32_t NameTable::FindOrAdd(std::string_view name, uint64_t hash) {
  const uint64_t tag = hash >> 32 << 32;
  const size_t mask = table_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t entry = table_[i];
    if (entry == 0) break;
    if ((entry & ~0xffffffffull) != tag) continue;
    const auto index = static_cast<uint32_t>(entry) - 1;
    if (names_[index].name == name) return index;
  }
  const auto index = static_cast<uint32_t>(names_.size());
  Entry& entry = names_.emplace_back(Entry{std::string(name), hash, kNotQuoted});
  if (name.find_first_of("\"\\") == std::string_view::npos && quoted_names_.size() < kNotQuoted - name.size() - 8) {
    entry.quoted_at = static_cast<uint32_t>(quoted_names_.size());
    quoted_names_.append(name);
    quoted_names_.push_back('"');
    // Zero-pads to whole words for IsAt's loads: with its quote, a 4-byte name takes 8 bytes, an
    // 8-byte name 16.
    quoted_names_.resize((quoted_names_.size() + 7) / 8 * 8, '\0');
  }
  if (names_.size() * 2 > table_.size()) Grow();
  // Probes afresh because Grow changes the mask: the 33rd name doubles 64 slots to 128.
  for (size_t i = hash & (table_.size() - 1);; i = (i + 1) & (table_.size() - 1)) {
    if (table_[i] == 0) {
      table_[i] = tag | (index + 1);
      break;
    }
  }
  return index;
}

void NameTable::Grow() {
  std::vector<uint64_t> table(table_.size() * 2, 0);
  const size_t mask = table.size() - 1;
  for (uint64_t entry : table_) {
    if (entry == 0) continue;
    size_t i = names_[static_cast<uint32_t>(entry) - 1].hash & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = entry;
  }
  table_.swap(table);
}

}  // namespace quarlo::internal
