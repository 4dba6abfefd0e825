// NameTable: the member names met in one query, each with a small index
// (0, 1, 2, ... in the order they were first met), found by open addressing.
// It is built for names read where they stand in a padded page line
// (padded_text.h): such a name is hashed and compared a word at a time
// against a copy of every name as it stands in a line (the name and its
// closing quote, zero-padded to whole words), with no unescaping and no
// scan for its end where the line tells its length.
//
// Hashing takes one multiply per 8-byte word and gives the same value
// whether the words come from a scan of the line (ScanName) or from Hash.
// Table entries hold the index + 1 in the low half and the upper half of the
// name's hash in the high half, so most probes touch no name; the table is
// kept at most half full. Not thread-safe; one owner at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quarlo/internal/padded_text.h"

namespace quarlo::internal {

class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  NameTable() : table_(64, 0) {}

  size_t size() const { return names_.size(); }
  const std::string& name(uint32_t index) const { return names_[index].name; }

  // The index of `name`, added when it is new.
  uint32_t FindOrAdd(std::string_view name) { return FindOrAdd(name, Hash(name)); }
  // The same, with the name's Hash.
  uint32_t FindOrAdd(std::string_view name, uint64_t hash);

  // The index of a name standing in a line (just past its opening quote, its
  // length known), or kNone when it is new or not held as it stands.
  uint32_t FindInLine(PaddedText name) const { return FindInLine(name, HashInLine(name)); }
  uint32_t FindInLine(PaddedText name, uint64_t hash) const {
    const uint64_t tag = hash >> 32 << 32;
    const size_t mask = table_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t entry = table_[i];
      if (entry == 0) return kNone;
      if ((entry & ~0xffffffffull) != tag) continue;
      const auto index = static_cast<uint32_t>(entry) - 1;
      if (names_[index].name.size() == name.size() && IsAt(index, name.data())) return index;
    }
  }

  // Whether the name at `raw` in a line (just past its opening quote) is
  // exactly name `index`: the name and its closing quote are compared a
  // word at a time.
  bool IsAt(uint32_t index, const char* raw) const {
    const Entry& entry = names_[index];
    if (entry.quoted_at == kNotQuoted) return false;
    const size_t n = entry.name.size() + 1;
    const char* q = quoted_names_.data() + entry.quoted_at;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (Load8(raw + i) != Load8(q + i)) return false;
    }
    if (i == n) return true;
    return LowBytes(Load8(raw + i) ^ Load8(q + i), n - i) == 0;
  }

  // A name scanned in a line up to its closing quote or its first
  // backslash.
  struct Scan {
    const char* end;  // the closing quote or the backslash
    uint64_t hash;    // the name's Hash, when `end` is the closing quote
  };
  // Scans the name starting at `raw` (just past its opening quote), hashing
  // its words on the way. The parser's first stage has checked the line, so
  // the closing quote is there.
  static Scan ScanName(const char* raw) {
    const char* end = raw;
    uint64_t hash = kHashSeed;
    for (;;) {
      const uint64_t w = Load8(end);
      const uint64_t found = BytesEqual(w, '"') | BytesEqual(w, '\\');
      if (found != 0) {
        const int bytes = std::countr_zero(found) / 8;
        if (bytes > 0) hash = HashStep(hash, LowBytes(w, static_cast<size_t>(bytes)));
        end += bytes;
        break;
      }
      hash = HashStep(hash, w);
      end += 8;
    }
    return {end, HashFinish(hash, static_cast<size_t>(end - raw))};
  }

  static uint64_t Hash(std::string_view name) {
    uint64_t h = kHashSeed;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) h = HashStep(h, Load8(name.data() + i));
    if (i < name.size()) {
      uint64_t tail = 0;
      std::memcpy(&tail, name.data() + i, name.size() - i);
      h = HashStep(h, tail);
    }
    return HashFinish(h, name.size());
  }
  // The same for a name whose last word may be read whole.
  static uint64_t HashInLine(PaddedText name) {
    uint64_t h = kHashSeed;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) h = HashStep(h, Load8(name.data() + i));
    if (i < name.size()) h = HashStep(h, LowBytes(Load8(name.data() + i), name.size() - i));
    return HashFinish(h, name.size());
  }

 private:
  static constexpr uint32_t kNotQuoted = UINT32_MAX;
  static constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15ull;

  static uint64_t HashStep(uint64_t h, uint64_t word) { return std::rotl((h ^ word) * 0xd6e8feb86659fd93ull, 29); }
  static uint64_t HashFinish(uint64_t h, size_t length) {
    h ^= length;
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
  }

  struct Entry {
    std::string name;
    uint64_t hash;
    // Where quoted_names_ holds the name and its closing quote as they stand
    // in a line, when the name needs no escape; kNotQuoted otherwise.
    uint32_t quoted_at;
  };

  void Grow();

  std::vector<Entry> names_;
  // The quoted names, each zero-padded to whole 8-byte words, side by side,
  // so that the lookups of a line stay within a few cache lines.
  std::string quoted_names_;
  std::vector<uint64_t> table_;  // hash tag | index + 1; 0 = empty
};

}  // namespace quarlo::internal
