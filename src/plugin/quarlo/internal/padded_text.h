// Where the plugin's texts are padded, and the word-at-a-time reads that
// rely on it. The rule itself is grafana::PaddedText (grafana/pod_buffer.h):
// a text followed by PaddedText::kReadable bytes that may be read. In the
// plugin these texts are padded:
//  - text inside a line a page reader parses (result_page.h): every such
//    line is followed by simdjson's padding, at least SIMDJSON_PADDING bytes,
//    and a text inside the line by the rest of the line as well; so is the
//    text simdjson unescapes into its string buffer;
//  - text inside a TextBuffer (text_buffer.h), whose capacity is followed
//    by kReadable spare bytes;
//  - the quoted names of the name table (name_table.h), zero-padded to whole
//    words.
// Only code of the fast path (flatten.cc, frame_builder.cc and this folder)
// makes PaddedTexts. Pure functions.
#pragma once

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "grafana/pod_buffer.h"

namespace quarlo::internal {

using grafana::PaddedText;

static_assert(simdjson::SIMDJSON_PADDING >= PaddedText::kReadable);
static_assert(std::endian::native == std::endian::little, "the lowest byte of a word comes first");

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The 8 bytes at `p`, which may run past a padded text's end.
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

// The low `bytes` bytes of `word` (1 to 8).
inline uint64_t LowBytes(uint64_t word, size_t bytes) { return word & (~0ull >> (8 * (8 - bytes))); }

}  // namespace quarlo::internal
