// ByteChain: a byte string held as a sequence of pieces, some copied into
// the chain and some borrowed from memory the caller keeps alive. A large
// answer is made of a few bytes of framing around big buffers that already
// exist (a frame's columns); a chain lets those buffers go out as they are
// instead of being copied into one string, which would double the memory
// the answer takes at its peak.
//
// Adjacent copied bytes share one piece. A borrowed range must stay valid
// and unchanged for as long as the chain's pieces are used. Not
// thread-safe; one owner at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace grafana {

class ByteChain {
 public:
  // Appends a copy of `bytes`.
  void Copy(std::string_view bytes);
  void Copy(const void* data, size_t n) { Copy(std::string_view(static_cast<const char*>(data), n)); }
  // Appends `n` zero bytes.
  void Zeros(size_t n);
  // Appends `bytes` without copying them.
  void Borrow(std::string_view bytes);
  // Appends all of `other` (its copied bytes are copied again, which is
  // cheap: they are the small part).
  void Append(const ByteChain& other);

  // Total length in bytes.
  size_t size() const { return size_; }
  // The pieces in order; none is empty. Valid until the chain changes.
  std::vector<std::string_view> Pieces() const;
  // All bytes in one string.
  std::string Join() const;

 private:
  struct Piece {
    const char* borrowed;  // null: copied, at `offset` in copied_
    size_t offset;
    size_t size;
  };

  // Adds `n` bytes about to be appended to copied_ to the last piece, or
  // starts a piece for them after a borrowed one.
  void CountCopied(size_t n);

  std::string copied_;
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace grafana
