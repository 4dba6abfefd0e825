// The JSON token helpers of the fast path: everything that reaches into
// simdjson On-Demand below its documented object and value API, so that
// this file is the one place to revisit when simdjson changes (written
// against simdjson 3.0.1).
//
// Objects and arrays are walked with their own value_iterator, as simdjson's
// range loops do, minus the field and value objects those build for each
// member: copying them through the stack stalled the loops. A walk goes:
//
//   value_iterator& iter = IteratorOf(object);
//   while (iter.is_open()) {
//     raw_json_string raw_name;
//     if (auto e = StartMember(iter, &raw_name)) return e;   // name read, at its value
//     std::string_view token = CurrentToken(iter);           // the value's raw token
//     value_iterator value = iter.child();
//     ... read the value through `value` ...
//     if (auto e = EndMember(iter)) return e;
//   }
//
// Tokens are read where they stand in the line, which is padded
// (padded_text.h): the scans here read whole words past a token's end.
// Pure functions over the caller's iterators.
#pragma once

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <bit>
#include <cstdint>
#include <string_view>

#include "quarlo/internal/padded_text.h"

namespace quarlo::internal {

namespace ondemand = simdjson::ondemand;

// The iterator inside an object or a value, which simdjson keeps protected.
// Naming the member through a derived class is what the language allows for
// a protected member.
struct ObjectIteratorAccess : ondemand::object {
  static ondemand::value_iterator& Of(ondemand::object& object) { return object.*(&ObjectIteratorAccess::iter); }
};
struct ValueIteratorAccess : ondemand::value {
  static ondemand::value_iterator& Of(ondemand::value& value) { return value.*(&ValueIteratorAccess::iter); }
};
inline ondemand::value_iterator& IteratorOf(ondemand::object& object) { return ObjectIteratorAccess::Of(object); }
inline ondemand::value_iterator& IteratorOf(ondemand::value& value) { return ValueIteratorAccess::Of(value); }

// The raw text of the token the iterator stands at, as far as the next one
// (trailing white space included).
inline std::string_view CurrentToken(ondemand::value_iterator& iter) {
  ondemand::json_iterator& json = iter.json_iter();
  return std::string_view(reinterpret_cast<const char*>(json.peek(0)), json.peek_length(0));
}

// The token before the one the iterator stands at: a member value's colon.
inline const char* PreviousToken(ondemand::value_iterator& iter) {
  return reinterpret_cast<const char*>(iter.json_iter().peek(-1));
}

// Reads the next member's name of the object being walked and moves to its
// value.
inline simdjson::error_code StartMember(ondemand::value_iterator& iter, ondemand::raw_json_string* raw_name) {
  if (simdjson::error_code e = iter.field_key().get(*raw_name)) return e;
  return iter.field_value();
}

// Skips what is left of the member's value (nothing, when it was read
// whole) and moves past the comma or the closing brace.
inline simdjson::error_code EndMember(ondemand::value_iterator& iter) {
  if (simdjson::error_code e = iter.skip_child()) return e;
  bool more = false;
  return iter.has_next_field().get(more);
}

// The same for an array element.
inline simdjson::error_code EndElement(ondemand::value_iterator& iter) {
  if (simdjson::error_code e = iter.skip_child()) return e;
  bool more = false;
  return iter.has_next_element().get(more);
}

// The text of a name that holds an escape, unescaped into the parser's
// string buffer.
inline simdjson::error_code UnescapeName(ondemand::value_iterator& iter, ondemand::raw_json_string raw_name,
                                         std::string_view* name) {
  return iter.json_iter().unescape(raw_name).get(*name);
}

// What ScanString finds in a JSON string.
struct StringScan {
  const char* end;  // the closing quote, or the first backslash
  bool escaped;     // a backslash came first: the text must be unescaped
  bool special;     // holds a byte that json_writer.h writes escaped (kMarkSpecial only)
};

// Scans the text of a JSON string that starts at `p` (just past its opening
// quote), 16 bytes at a time (SSE2 on x86-64 and NEON on arm64, which every
// processor of either has; 8 at a time elsewhere). The parser's first stage
// has checked the line, so the closing quote is there, and the text's
// padding allows the reads past it. Without kMarkSpecial, `special` is
// always false and the scan costs less.
//
// Bytes json_writer.h writes escaped, marked with kMarkSpecial: controls
// (which the parser's first stage already refuses unescaped), '<', '>',
// '&', and 0xE2, which starts U+2028 and U+2029 (and other characters,
// which then merely take the slower path).
template <bool kMarkSpecial = true>
[[gnu::always_inline]] inline StringScan ScanString(const char* p) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  uint32_t special = 0;
  for (;; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stop = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
    uint32_t marks = 0;
    if constexpr (kMarkSpecial) {
      __m128i m = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);  // below 0x20
      m = _mm_or_si128(m, _mm_cmpeq_epi8(block, _mm_set1_epi8('<')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(block, _mm_set1_epi8('>')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(block, _mm_set1_epi8('&')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xE2))));
      marks = static_cast<uint32_t>(_mm_movemask_epi8(m));
    }
    if (stop != 0) {
      const int at = std::countr_zero(stop);
      special |= marks & ((1u << at) - 1);
      const char* end = p + at;
      return {end, *end == '\\', special != 0};
    }
    special |= marks;
  }
#elif defined(__aarch64__)
  // A comparison's lanes narrowed to 4 bits each give a 64-bit mask.
  const auto mask_of = [](uint8x16_t lanes) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(p);
  uint64_t special = 0;
  for (;; bytes += 16) {
    const uint8x16_t block = vld1q_u8(bytes);
    const uint64_t stop = mask_of(vorrq_u8(vceqq_u8(block, vdupq_n_u8('"')), vceqq_u8(block, vdupq_n_u8('\\'))));
    uint64_t marks = 0;
    if constexpr (kMarkSpecial) {
      uint8x16_t m = vcltq_u8(block, vdupq_n_u8(0x20));
      m = vorrq_u8(m, vceqq_u8(block, vdupq_n_u8('<')));
      m = vorrq_u8(m, vceqq_u8(block, vdupq_n_u8('>')));
      m = vorrq_u8(m, vceqq_u8(block, vdupq_n_u8('&')));
      m = vorrq_u8(m, vceqq_u8(block, vdupq_n_u8(0xE2)));
      marks = mask_of(m);
    }
    if (stop != 0) {
      const int bit = std::countr_zero(stop);
      special |= marks & ((1ull << bit) - 1);
      const char* end = reinterpret_cast<const char*>(bytes) + bit / 4;
      return {end, *end == '\\', special != 0};
    }
    special |= marks;
  }
#else
  uint64_t special = 0;
  for (;; p += 8) {
    const uint64_t w = Load8(p);
    const uint64_t stop = BytesEqual(w, '"') | BytesEqual(w, '\\');
    uint64_t marks = 0;
    if constexpr (kMarkSpecial) {
      marks = BytesBelow(w, 0x20) | BytesEqual(w, '<') | BytesEqual(w, '>') | BytesEqual(w, '&') |
              BytesEqual(w, 0xE2);
    }
    if (stop != 0) {
      // Only marks below the stop count; one there means a true match at
      // or below it.
      const int bit = std::countr_zero(stop);
      special |= marks & ((1ull << bit) - 1);
      const char* end = p + bit / 8;
      return {end, *end == '\\', special != 0};
    }
    special |= marks;
  }
#endif
}

// `token` without the JSON white space that follows it.
inline std::string_view TrimRight(std::string_view token) {
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

}  // namespace quarlo::internal
