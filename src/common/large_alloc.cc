// SPDX-License-Identifier: Apache-2.0
#include "common/large_alloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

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

size_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The first field of statm is the size of the address space in use, in
  // pages. Without it, the whole limit counts as free.
  uint64_t pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return used < limit.rlim_cur ? static_cast<size_t>(limit.rlim_cur - used) : 0;
}

unsigned ThreadsWithinAddressSpace(unsigned threads) {
  // A thread's stack (8 MiB), the arena that the heap gives each thread
  // (64 MiB on a 64-bit system), and room for its tally's first parts.
  constexpr size_t kPerThread = size_t{128} << 20;
  const size_t left = AddressSpaceLeft();
  if (left == SIZE_MAX) return threads;
  return static_cast<unsigned>(std::clamp<size_t>(left / 2 / kPerThread, 1, threads));
}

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

void ReturnLargeBlocksWhenFreed() {
  // A fixed threshold also keeps the heap from raising it, and the one for
  // trimming the heap's top, as blocks are freed.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

}  // namespace uritally
