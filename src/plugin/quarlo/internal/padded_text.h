// PaddedText, the padding rule that the page parser's fast copies and scans
// rely on: a text followed by PaddedText::kReadable bytes that may be read,
// and the word-at-a-time reads and copies built on it. These texts are
// padded:
//  - text inside a line a page reader parses (result_page.h): every such
//    line is followed by simdjson's padding, at least SIMDJSON_PADDING bytes,
//    and a text inside the line by the rest of the line as well; so is the
//    text simdjson unescapes into its string buffer;
//  - text inside a TextBuffer (text_buffer.h), whose capacity is followed
//    by a grafana::PodBuffer's spare bytes;
//  - the quoted names of the name table (name_table.h), zero-padded to whole
//    words.
// Only code of the fast path (frame_builder.cc and this folder) makes
// PaddedTexts. Pure functions.
#pragma once

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarlo::internal {

// A text followed by at least kReadable bytes that may be read (never
// written; their content does not matter), so that it can be copied or
// scanned in whole words that run past its end without a check. Whoever
// makes one vouches for those bytes, e.g. because the text lies inside a
// buffer that ends in that much padding; they must stay readable for as long
// as the PaddedText is used.
class PaddedText {
 public:
  static constexpr size_t kReadable = 16;

  explicit PaddedText(std::string_view text) : text_(text) {}
  PaddedText(const char* data, size_t size) : text_(data, size) {}

  std::string_view text() const { return text_; }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
};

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

// Copies `text` to `to`, which has room for exactly text.size() bytes, as a
// frame cell has (grafana::Field::AppendUninitializedString): a text of up
// to 16 bytes in two loads and two stores that overlap, longer ones through
// memcpy. Neither reads nor writes past the text, so the frame owes it no
// spare bytes; against the earlier copy of two whole words into the
// column's spare bytes it took 1.1 % fewer instructions per result page,
// on both the default and the sparse 200-column page (bench/page_bench.cc
// under callgrind).
inline void CopyToRoom(char* to, PaddedText text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    const uint64_t head = Load8(from), tail = Load8(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    // One to three bytes: the first, the middle and the last.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace quarlo::internal
