// Word-at-a-time byte search over text in a page line: eight bytes are
// tested per step with plain integer arithmetic. Callers read whole words
// that may run up to 7 bytes past the text, which the padding after every
// line a page reader parses (result_page.h) allows. Pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quarlo::word_scan {

static_assert(std::endian::native == std::endian::little, "the lowest byte of a word comes first");

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Marks (the high bit of) the bytes of `word` equal to `c`. The lowest mark
// is exact; those above it may not be.
inline uint64_t BytesEqual(uint64_t word, uint8_t c) {
  const uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// The same for the bytes less than `c` (c <= 0x80).
inline uint64_t BytesBelow(uint64_t word, uint8_t c) { return (word - kOnes * c) & ~word & kHighs; }

}  // namespace quarlo::word_scan
