// SPDX-License-Identifier: Apache-2.0
// Arrays of many small objects in large memory. A LargeBlock is the raw
// memory; objects are created in it in place, by whoever fills it, and a
// LargeArray then owns the block and the objects in it. An algorithm may
// thus keep objects of one type in the block while it works, end each one's
// life and create its result in the same place, and hand the block over as
// an array of the results: there is no second block at any moment.
#ifndef URITALLY_COMMON_LARGE_ARRAY_H_
#define URITALLY_COMMON_LARGE_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "common/check.h"
#include "common/large_alloc.h"
#include "common/out_of_memory.h"

namespace uritally {

/// Raw memory, without objects in it: a block of AllocateLarge when it is
/// large, of the heap when it is small, aligned for any scalar. Its bytes
/// are as the system gave them, not zeroed: the fresh pages of a large
/// block are first touched by the threads that create objects in them.
/// Move-only; the memory is freed when the block is destroyed.
class LargeBlock {
 public:
  LargeBlock() = default;
  /// Room for `bytes` bytes; none for 0. Throws OutOfMemory with the size
  /// when the system has no memory to give.
  explicit LargeBlock(size_t bytes) {
    if (bytes == 0) return;
    void* p = bytes >= kLargeBlock ? AllocateLarge(bytes) : ::operator new(bytes, std::nothrow);
    if (p == nullptr) throw OutOfMemory(bytes);
    data_ = p;
    bytes_ = bytes;
  }
  LargeBlock(LargeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { Free(); }

  /// The first byte; null when the block has none.
  void* data() const { return data_; }
  size_t bytes() const { return bytes_; }

 private:
  void Free() {
    if (data_ == nullptr) return;
    if (bytes_ >= kLargeBlock) {
      FreeLarge(data_, bytes_);
    } else {
      ::operator delete(data_);
    }
    data_ = nullptr;
    bytes_ = 0;
  }

  void* data_ = nullptr;
  size_t bytes_ = 0;
};

/// `size()` objects of type T, one after another from the start of a
/// LargeBlock that the array owns. Move-only; a moved-from array is empty.
/// The objects end with the memory, unvisited, so T must be trivially
/// destructible.
template <typename T>
class LargeArray {
  static_assert(std::is_trivially_destructible_v<T>, "the objects end with the block, unvisited");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a block is aligned for scalars");

 public:
  LargeArray() = default;

  /// `n` value-initialized objects. Throws OutOfMemory.
  explicit LargeArray(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw OutOfMemory(SIZE_MAX);
    LargeBlock block(n * sizeof(T));
    T* const first = static_cast<T*>(block.data());
    for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(first + i)) T();
    *this = LargeArray(std::move(block), n);
  }

  /// Takes over `block`, in which `n` objects of type T have been created
  /// in place, one after another from its start.
  /// REQUIRES: n * sizeof(T) <= block.bytes().
  LargeArray(LargeBlock block, size_t n) : block_(std::move(block)), size_(n) {
    URITALLY_DCHECK(n <= block_.bytes() / sizeof(T));
    // The objects were created by placement new, perhaps where objects of
    // another type lived before: launder reaches the ones living now.
    if (n > 0) data_ = std::launder(static_cast<T*>(block_.data()));
  }

  LargeArray(LargeArray&& other) noexcept
      : block_(std::move(other.block_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      block_ = std::move(other.block_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  /// REQUIRES: i < size().
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  LargeBlock block_;
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace uritally

#endif  // URITALLY_COMMON_LARGE_ARRAY_H_
