// SPDX-License-Identifier: Apache-2.0
// Memory for large, long-lived tables. The first touch of every 4 KiB page
// costs a fault, which on virtual machines takes several microseconds; large
// blocks are therefore mapped on 2 MiB boundaries and offered to the kernel
// for transparent huge pages, so that one fault serves 2 MiB.
#ifndef URITALLY_COMMON_LARGE_ALLOC_H_
#define URITALLY_COMMON_LARGE_ALLOC_H_

#include <cstddef>
#include <new>

#include "common/out_of_memory.h"

namespace uritally {

/// Blocks at least this large come from AllocateLarge's own mappings.
inline constexpr size_t kLargeBlock = 1 << 20;

/// Returns `bytes` of memory, or null when the system has none to give.
void* AllocateLarge(size_t bytes);
/// Returns memory from AllocateLarge of the same size.
void FreeLarge(void* block, size_t bytes);

/// Reserves address space for a table that grows in place: up to `*bytes`,
/// less when the system refuses that much, but at least `least` bytes
/// (`*bytes` is then what was reserved). Pages are backed only when first
/// touched, on huge pages. Throws std::bad_alloc
/// when not even `least` bytes can be had. Free it with FreeLarge.
void* ReserveLarge(size_t* bytes, size_t least);

/// The address space that the process's limit on it (RLIMIT_AS) leaves
/// free now, or SIZE_MAX when there is no limit.
size_t AddressSpaceLeft();

/// How many of `threads` threads to run, each with a stack, an arena of
/// the heap and a tally of its own, so that under a limit on the address
/// space they take at most half of what it leaves free: fewer threads
/// where it is tight, and never less than one.
unsigned ThreadsWithinAddressSpace(unsigned threads);

/// Makes the heap give every block of kLargeBlock bytes or more a mapping
/// of its own, returned to the system when the block is freed. By default
/// the heap keeps such blocks, up to 32 MiB, in its free lists once one has
/// been freed, in the arena of the thread that freed it: the windows of the
/// decoders of a run over many compressed logs, freed as each log ends and
/// allocated again on another thread, would stay resident side by side.
void ReturnLargeBlocksWhenFreed();

/// An allocator for containers that grow large: small requests go to the
/// ordinary heap, large ones to AllocateLarge. A request that fails throws
/// OutOfMemory with its size.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  static constexpr size_t kAlign = alignof(T) > 16 ? alignof(T) : 16;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT: converting, as allocators are

  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    void* p = bytes >= kLargeBlock ? AllocateLarge(bytes)
                                   : ::operator new(bytes, std::align_val_t(kAlign), std::nothrow);
    if (p == nullptr) throw OutOfMemory(bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBlock) {
      FreeLarge(p, bytes);
    } else {
      ::operator delete(p, std::align_val_t(kAlign));
    }
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeAllocator<U>&) const {
    return false;
  }
};

}  // namespace uritally

#endif  // URITALLY_COMMON_LARGE_ALLOC_H_
