/*
 * Keeps all copied bytes in one growing string, recorded by offset, and borrowed ranges by
 * pointer; the list of pieces holds the order of both.
 */
#include "grafana/byte_chain.h"

namespace grafana {

void ByteChain::Copy(std::string_view bytes) {
  CountCopied(bytes.size());
  copied_.append(bytes);
}

void ByteChain::Zeros(size_t n) {
  CountCopied(n);
  copied_.append(n, '\0');
}

// Must run before copied_ grows, because a new piece takes the current size as its offset. Copying
// 3 bytes, borrowing 10 and copying 2 gives copied pieces at offsets 0 and 3.
void ByteChain::CountCopied(size_t n) {
  if (n == 0) return;
  if (!pieces_.empty() && pieces_.back().borrowed == nullptr) {
    pieces_.back().size += n;
  } else {
    pieces_.push_back({nullptr, copied_.size(), n});
  }
  size_ += n;
}

void ByteChain::Borrow(std::string_view bytes) {
  if (bytes.empty()) return;
  pieces_.push_back({bytes.data(), 0, bytes.size()});
  size_ += bytes.size();
}

void ByteChain::Append(const ByteChain& other) {
  for (const Piece& p : other.pieces_) {
    if (p.borrowed != nullptr) {
      Borrow(std::string_view(p.borrowed, p.size));
    } else {
      Copy(std::string_view(other.copied_.data() + p.offset, p.size));
    }
  }
}

std::vector<std::string_view> ByteChain::Pieces() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size());
  for (const Piece& p : pieces_) {
    // Addresses are formed only here, since growth of copied_ can move its bytes.
    out.emplace_back(p.borrowed != nullptr ? p.borrowed : copied_.data() + p.offset, p.size);
  }
  return out;
}

std::string ByteChain::Join() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view piece : Pieces()) out.append(piece);
  return out;
}

}  // namespace grafana
