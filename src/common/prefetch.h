// SPDX-License-Identifier: Apache-2.0
// Asking for memory some time before it is read, so that the fetches of
// several lookups overlap rather than follow one another.
#ifndef URITALLY_COMMON_PREFETCH_H_
#define URITALLY_COMMON_PREFETCH_H_

namespace uritally {

/// Starts fetching the cache line that holds `p`. A loop whose only work
/// is prefetching would otherwise be deleted by GCC as doing nothing: the
/// empty statement that takes the address keeps it.
inline void PrefetchLine(const void* p) {
  __builtin_prefetch(p);
  asm volatile("" : : "r"(p));
}

}  // namespace uritally

#endif  // URITALLY_COMMON_PREFETCH_H_
