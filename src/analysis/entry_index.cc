// SPDX-License-Identifier: Apache-2.0
#include "analysis/entry_index.h"

#include <cstring>
#include <new>

#include "common/large_alloc.h"
#include "common/out_of_memory.h"

namespace uritally {
namespace {

// Tables from this size on get mappings of their own, on huge pages: one
// fault then serves what would take dozens on small pages.
constexpr size_t kMappedTable = 128 << 10;

uint64_t* AllocateSlots(size_t n) {
  const size_t bytes = n * sizeof(uint64_t);
  if (bytes >= kMappedTable) {
    // A fresh mapping reads as zeros already.
    void* p = AllocateLarge(bytes);
    if (p == nullptr) throw OutOfMemory(bytes);
    return static_cast<uint64_t*>(p);
  }
  void* p = ::operator new (bytes, std::align_val_t{64}, std::nothrow);
  if (p == nullptr) throw OutOfMemory(bytes);
  std::memset(p, 0, bytes);
  return static_cast<uint64_t*>(p);
}

void FreeSlots(uint64_t* slots, size_t n) {
  const size_t bytes = n * sizeof(uint64_t);
  if (bytes >= kMappedTable) {
    FreeLarge(slots, bytes);
  } else {
    ::operator delete (slots, std::align_val_t{64});
  }
}

}  // namespace

EntryIndex& EntryIndex::operator=(EntryIndex&& other) noexcept {
  if (this != &other) {
    Free();
    slots_ = other.slots_;
    capacity_ = other.capacity_;
    mask_ = other.mask_;
    limit_ = other.limit_;
    shift_ = other.shift_;
    size_ = other.size_;
    other.slots_ = nullptr;
    other.capacity_ = other.mask_ = other.limit_ = other.size_ = 0;
    other.shift_ = 64;
  }
  return *this;
}

void EntryIndex::Free() {
  if (slots_ != nullptr) FreeSlots(slots_, capacity_);
  slots_ = nullptr;
  capacity_ = mask_ = limit_ = size_ = 0;
  shift_ = 64;
}

void EntryIndex::Reserve(size_t n) {
  size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
  while (n > capacity / 4 * 3) capacity *= 2;
  if (capacity > capacity_) Resize(capacity);
}

void EntryIndex::Resize(size_t capacity) {
  uint64_t* const old = slots_;
  const size_t old_capacity = capacity_;
  slots_ = AllocateSlots(capacity);  // throws with the index as it was
  capacity_ = capacity;
  mask_ = capacity - 1;
  limit_ = capacity / 4 * 3;
  shift_ = 64 - __builtin_ctzll(capacity);
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i] != 0) Place(old[i]);
  }
  if (old != nullptr) FreeSlots(old, old_capacity);
}

}  // namespace uritally
