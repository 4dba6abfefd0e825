// PaddedBody: an HTTP response body as the plugin receives it, followed by
// the zero padding simdjson needs after the data (SIMDJSON_PADDING bytes),
// so that a page or any other JSON answer is parsed where it stands. Its
// text is padded in the sense of internal/padded_text.h. Not thread-safe;
// one owner at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlo {

class PaddedBody {
 public:
  PaddedBody() = default;
  explicit PaddedBody(std::string_view bytes);
  std::string_view view() const { return std::string_view(data_.data(), size_); }
  // Grows the buffer for `n` more bytes and returns where to write them.
  char* Append(size_t n);
  // Makes room for `n` more bytes without changing size(), so that a body of
  // announced length is read without being moved again.
  void Reserve(size_t n);
  size_t size() const { return size_; }

 private:
  std::string data_;  // size_ bytes, then at least SIMDJSON_PADDING zero bytes
  size_t size_ = 0;
};

}  // namespace quarlo
