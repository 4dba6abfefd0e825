// TextBuffer: the byte text that the hot paths write in many short pieces
// (flattened JSON text), kept in a grafana::PodBuffer<char>, whose appends
// are inlined: one capacity check per piece instead of a library call.
// Memory grows geometrically and is kept by clear(), so a reused buffer
// stops allocating once warmed up. Text inside a TextBuffer is padded
// (padded_text.h): the PodBuffer's spare bytes follow its capacity.
// Not thread-safe; one owner at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "grafana/pod_buffer.h"
#include "quarlo/internal/padded_text.h"

namespace quarlo::internal {

class TextBuffer {
 public:
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string_view view() const { return std::string_view(bytes_.data(), bytes_.size()); }
  std::string_view view(size_t at, size_t n) const { return std::string_view(bytes_.data() + at, n); }

  void clear() { bytes_.clear(); }
  // Drops everything from `n` on; `n` must not exceed size().
  void Truncate(size_t n) { bytes_.Resize(n); }

  // Makes room for `n` more bytes at the end and returns where they go.
  char* Extend(size_t n) { return bytes_.Extend(n); }
  void Put(char c) { bytes_.PushBack(c); }
  void Write(const char* p, size_t n) { bytes_.Append(p, n); }
  void Write(std::string_view s) { bytes_.Append(s.data(), s.size()); }
  // The same for a padded text: a short one is copied in two words without
  // a library call, the second running into the spare bytes.
  [[gnu::always_inline]] void Write(PaddedText text) {
    const size_t n = text.size();
    if (n == 0 || n > PaddedText::kReadable) return Write(text.data(), n);
    char* to = bytes_.Extend(n);
    std::memcpy(to, text.data(), 8);
    std::memcpy(to + 8, text.data() + 8, 8);
  }

 private:
  static_assert(grafana::PodBuffer<char>::kSpareBytes >= PaddedText::kReadable);

  grafana::PodBuffer<char> bytes_;
};

}  // namespace quarlo::internal
