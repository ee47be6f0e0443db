// SPDX-License-Identifier: Apache-2.0
// splitmix64, the benchmarks' source of pseudo-random numbers: every run
// sees the same inputs.
#ifndef URITALLY_BENCH_SPLITMIX_H_
#define URITALLY_BENCH_SPLITMIX_H_

#include <cstdint>

namespace uritally {

inline uint64_t Mix(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace uritally

#endif  // URITALLY_BENCH_SPLITMIX_H_
