// SPDX-License-Identifier: Apache-2.0
// Comparing short byte runs without a call into the C library: the keys and
// timestamps that the scan compares on every line are a few dozen bytes.
#ifndef URITALLY_COMMON_BYTES_H_
#define URITALLY_COMMON_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace uritally {

/// True iff the `n` bytes at `a` and `b` are the same.
inline bool BytesEqual(const char* a, const char* b, size_t n) {
  auto load64 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  if (n >= 8) {
    if (n > 64) return std::memcmp(a, b, n) == 0;
    // Whole words, then the last word again, overlapping the one before.
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (load64(a + i) != load64(b + i)) return false;
    }
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) {
    uint32_t x, y, z, w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&z, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return x == y && z == w;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace uritally

#endif  // URITALLY_COMMON_BYTES_H_
