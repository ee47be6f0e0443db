#include "analysis/field_finder.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace uritally {
namespace {

#if defined(__x86_64__)
// Sixteen bytes at a time; every x86-64 processor has SSE2.
// The finder and the position are worked on in local copies, which the
// compiler keeps in registers: stores to the finder's `at` could otherwise
// change them, as far as it can tell.
bool Blocks16(const char* begin, size_t n, size_t* pos, SpaceFinder* finder) {
  const __m128i space = _mm_set1_epi8(' ');
  SpaceFinder f = *finder;
  size_t i = *pos;
  bool all = false;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
    auto spaces = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    if (spaces != 0 && f.Take(spaces, i)) {
      all = true;
      break;
    }
  }
  *finder = f;
  *pos = i;
  return all;
}

// The same, sixty-four bytes at a time, for processors with AVX2.
__attribute__((target("avx2"))) bool Blocks64(const char* begin, size_t n, size_t* pos,
                                              SpaceFinder* finder) {
  const __m256i space = _mm256_set1_epi8(' ');
  SpaceFinder f = *finder;
  size_t i = *pos;
  bool all = false;
  for (; i + 64 <= n; i += 64) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i + 32));
    const uint64_t spaces =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, space))) |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, space)))} << 32;
    if (spaces != 0 && f.Take(spaces, i)) {
      all = true;
      break;
    }
  }
  for (; !all && i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i));
    auto spaces = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, space)));
    if (spaces != 0 && f.Take(spaces, i)) all = true;
    if (all) break;
  }
  *finder = f;
  *pos = i;
  return all;
}

// The bits of the bytes among the 64 at p that equal `byte`.
__attribute__((target("avx2"))) uint64_t Marks64(const char* p, __m256i byte) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, byte))) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, byte)))} << 32;
}

// FindRunAndLineEnd with AVX2.
__attribute__((target("avx2"))) size_t RunAndLineEnd64(const char* begin, size_t avail,
                                                       uint64_t first, size_t count, size_t* at) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  uint64_t next = first;  // the ordinal of the next wanted space, counted from this block
  size_t found = 0;
  size_t i = 0;
  for (; i + 64 <= avail; i += 64) {
    uint64_t spaces = Marks64(begin + i, space);
    const uint64_t feeds = Marks64(begin + i, line_feed);
    // Only the spaces before the line's own line feed count.
    if (feeds != 0) spaces &= (feeds & (0 - feeds)) - 1;
    const auto here = static_cast<uint64_t>(__builtin_popcountll(spaces));
    if (next >= here) {
      if (feeds != 0) return kNoLine;
      next -= here;
      continue;
    }
    // SpaceFinder::Take's run case, written out: through the finder this
    // pass costs a fifth more instructions.
    for (; next > 0; --next) spaces &= spaces - 1;
    do {
      at[found++] = i + static_cast<size_t>(__builtin_ctzll(spaces));
      spaces &= spaces - 1;
    } while (found < count && spaces != 0);
    if (feeds != 0)
      return found == count ? i + static_cast<size_t>(__builtin_ctzll(feeds)) : kNoLine;
    if (found == count) break;
  }
  if (found < count) return kNoLine;
  for (i += 64; i + 64 <= avail; i += 64) {
    const uint64_t feeds = Marks64(begin + i, line_feed);
    if (feeds != 0) return i + static_cast<size_t>(__builtin_ctzll(feeds));
  }
  const void* feed = i < avail ? std::memchr(begin + i, '\n', avail - i) : nullptr;
  return feed == nullptr ? kNoLine : static_cast<size_t>(static_cast<const char*>(feed) - begin);
}

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

}  // namespace

bool HasWideBlocks() {
#if defined(__x86_64__)
  return HasAvx2();
#else
  return false;
#endif
}

bool FindSpaces(std::string_view line, bool wide, SpaceFinder* finder) {
  const char* const begin = line.data();
  const size_t n = line.size();
  size_t pos = 0;
  bool all = false;
#if defined(__x86_64__)
  all = wide ? Blocks64(begin, n, &pos, finder) : Blocks16(begin, n, &pos, finder);
#else
  (void)wide;
#endif
  for (; !all && pos < n; ++pos) {
    if (begin[pos] == ' ') all = finder->Take(1, pos);
  }
  return all;
}

size_t FindRunAndLineEnd(const char* begin, size_t avail, uint64_t first, size_t count,
                         size_t* at) {
#if defined(__x86_64__)
  return RunAndLineEnd64(begin, avail, first, count, at);
#else
  (void)begin, (void)avail, (void)first, (void)count, (void)at;
  return kNoLine;
#endif
}

}  // namespace uritally
