// TextBuffer is a growable byte buffer whose appends are inlined: the hot
// paths that write many short pieces (flattened JSON text) pay one capacity
// check per piece instead of a library call. Memory grows geometrically and
// is kept by clear(), so a reused buffer stops allocating once warmed up.
// Text inside a TextBuffer is padded (internal/padded_text.h): its capacity
// is followed by PaddedText::kReadable spare bytes. Not thread-safe; one
// owner at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "grafana/pod_buffer.h"

namespace quarlo {

class TextBuffer {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  std::string_view view(size_t at, size_t n) const { return std::string_view(data_.get() + at, n); }

  void clear() { size_ = 0; }
  // Drops everything from `n` on; `n` must not exceed size().
  void Truncate(size_t n) { size_ = n; }

  // Makes room for `n` more bytes at the end and returns where they go.
  char* Extend(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void Put(char c) { *Extend(1) = c; }
  void Write(const char* p, size_t n) {
    if (n != 0) std::memcpy(Extend(n), p, n);
  }
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  // The same for a padded text: a short one is copied in two words without
  // a library call.
  void Write(grafana::PaddedText text) {
    const size_t n = text.size();
    if (n > grafana::PaddedText::kReadable) return Write(text.data(), n);
    if (capacity_ - size_ < grafana::PaddedText::kReadable) Grow(grafana::PaddedText::kReadable);
    char* at = data_.get() + size_;
    std::memcpy(at, text.data(), 8);
    std::memcpy(at + 8, text.data() + 8, 8);
    size_ += n;
  }

 private:
  static constexpr size_t kSlack = grafana::PaddedText::kReadable;

  void Grow(size_t n) {
    size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    while (capacity - size_ < n) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity + kSlack]);
    std::memset(grown.get() + capacity, 0, kSlack);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace quarlo
