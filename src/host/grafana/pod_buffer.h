// PodBuffer<T>: a growable array of trivially copyable values, the storage of
// a frame column's Arrow buffers. It exists for speed: appending one value
// or a run of zeros is a capacity check and a store inlined at the caller,
// where std::vector's resize and insert are out-of-line calls; growth is
// geometric, through realloc. Zeros are written explicitly, so the bytes of
// the array are always defined. Every allocation ends in kSpareBytes spare
// bytes, so that short runs are written as a few whole words without a
// library call; the bytes past size() are not part of the array.
//
// A PodBuffer is owned by one thread at a time; no method is thread-safe.
#pragma once

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace grafana {

template <class T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // Bytes after the end of every allocation (past capacity, so past size()
  // too) that may be read and written, e.g. by a copy in whole words that
  // runs past its last value. Their content is not part of the array.
  static constexpr size_t kSpareBytes = 128;

  PodBuffer() = default;
  PodBuffer(const PodBuffer& other) { Append(other.data_, other.size_); }
  PodBuffer(PodBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PodBuffer& operator=(PodBuffer other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~PodBuffer() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes of the allocation, its slack included; 0 before the first value.
  size_t allocated_bytes() const { return data_ == nullptr ? 0 : capacity_ * sizeof(T) + kSpareBytes; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  [[gnu::always_inline]] void PushBack(T value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  [[gnu::always_inline]] void Append(const T* values, size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) Grow(size_ + n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  // Appends n copies of `value`.
  [[gnu::always_inline]] void AppendFill(size_t n, T value) {
    if (n == 0) return;
    if (capacity_ - size_ < n) Grow(size_ + n);
    if (value == T{} && n * sizeof(T) <= kSpareBytes) {
      // Zeros, in 16-byte stores that may run into the spare bytes.
      char* to = reinterpret_cast<char*>(data_ + size_);
      const size_t bytes = n * sizeof(T);
      for (size_t i = 0; i < bytes; i += 16) std::memset(to + i, 0, 16);
    } else {
      std::fill_n(data_ + size_, n, value);
    }
    size_ += n;
  }
  // Makes room for `n` more values at the end, left unwritten, and returns
  // where they go.
  [[gnu::always_inline]] T* Extend(size_t n) {
    if (capacity_ - size_ < n) Grow(size_ + n);
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  void clear() { size_ = 0; }
  // Grows with zeros or drops values from the end.
  [[gnu::always_inline]] void Resize(size_t n) {
    if (n > size_) {
      AppendFill(n - size_, T{});
    } else {
      size_ = n;
    }
  }
  void Reserve(size_t n) {
    if (n > capacity_) Reallocate(n);
  }

  friend bool operator==(const PodBuffer& a, const PodBuffer& b) { return Equal(a, b.data_, b.size_); }
  friend bool operator==(const PodBuffer& a, const std::vector<T>& b) { return Equal(a, b.data(), b.size()); }

 private:
  static bool Equal(const PodBuffer& a, const T* b, size_t n) { return a.size_ == n && std::equal(a.begin(), a.end(), b); }

  [[gnu::noinline]] void Grow(size_t need) { Reallocate(std::max({need, capacity_ * 2, 64 / sizeof(T) + 1})); }
  void Reallocate(size_t capacity) {
    void* p = std::realloc(data_, capacity * sizeof(T) + kSpareBytes);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace grafana
