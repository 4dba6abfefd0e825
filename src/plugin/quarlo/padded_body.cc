#include "quarlo/padded_body.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace quarlo {

PaddedBody::PaddedBody(std::string_view bytes) {
  Reserve(bytes.size());
  if (!bytes.empty()) std::memcpy(Append(bytes.size()), bytes.data(), bytes.size());
}

void PaddedBody::Reserve(size_t n) {
  const size_t need = size_ + n + simdjson::SIMDJSON_PADDING;
  if (data_.size() < need) data_.resize(need, '\0');
}

char* PaddedBody::Append(size_t n) {
  const size_t need = size_ + n + simdjson::SIMDJSON_PADDING;
  // Geometric growth keeps a body of unannounced length at amortised one
  // copy; the bytes past size_ are never written and so stay zero.
  if (data_.size() < need) data_.resize(std::max(need, data_.size() * 2), '\0');
  char* at = data_.data() + size_;
  size_ += n;
  return at;
}

}  // namespace quarlo
