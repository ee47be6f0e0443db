#include "common/large_alloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace uritally {
namespace {

constexpr size_t kHuge = 2 << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A block takes whole 2 MiB pages: a part of one would be backed by small
// pages, a fault for every 4 KiB of it.
size_t MappedSize(size_t bytes) { return RoundUp(bytes, kHuge); }

}  // namespace

void* AllocateLarge(size_t bytes) {
  const size_t size = MappedSize(bytes);
  // Map 2 MiB more than needed, then give back the ends so that the block
  // starts on a 2 MiB boundary.
  const size_t span = size + kHuge;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHuge);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  // Only advice: without transparent huge pages the block still works.
  (void)madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeLarge(void* block, size_t bytes) { munmap(block, MappedSize(bytes)); }

void* ReserveLarge(size_t* bytes, size_t least) {
  least = RoundUp(least, kHuge);
  for (size_t size = std::max(RoundUp(*bytes, kHuge), least);; size = std::max(size / 2, least)) {
    // Without accounting for the whole reservation: only what is touched
    // counts. Where the system insists on accounting, a smaller one may pass.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
      if (size == least) throw std::bad_alloc();
      continue;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kHuge);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + size + kHuge;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    *bytes = size;
    return reinterpret_cast<void*>(aligned);
  }
}

}  // namespace uritally
