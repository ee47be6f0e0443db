// SPDX-License-Identifier: Apache-2.0
#include "analysis/field_finder.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/compressed_line.h"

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

// The line feeds, spaces and carriage returns of a 64-byte block.
struct BlockMarks {
  uint64_t feeds, spaces, returns;
};

BlockMarks Marks16x4(const char* p) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i carriage = _mm_set1_epi8('\r');
  BlockMarks m{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i byte) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte)))}
             << (16 * k);
    };
    m.feeds |= bits(line_feed);
    m.spaces |= bits(space);
    m.returns |= bits(carriage);
  }
  return m;
}

__attribute__((target("avx2"))) BlockMarks Marks32x2(const char* p) {
  return {Marks64(p, _mm256_set1_epi8('\n')), Marks64(p, _mm256_set1_epi8(' ')),
          Marks64(p, _mm256_set1_epi8('\r'))};
}
#else
struct BlockMarks {
  uint64_t feeds, spaces, returns;
};
#endif

// Byte by byte, for the last bytes of a buffer and where there is no SIMD.
BlockMarks MarksBytes(const char* p, size_t n) {
  BlockMarks m{0, 0, 0};
  for (size_t k = 0; k < n; ++k) {
    m.feeds |= uint64_t{p[k] == '\n'} << k;
    m.spaces |= uint64_t{p[k] == ' '} << k;
    m.returns |= uint64_t{p[k] == '\r'} << k;
  }
  return m;
}

// SkipShortLines over blocks whose marks `marks(p)` gives.
template <typename MarksOf>
__attribute__((always_inline)) inline size_t SkipShortLinesWith(const char* begin, size_t avail,
                                                                size_t limit, uint64_t need,
                                                                ShortLines* out, MarksOf marks) {
  ShortLines r = *out;
  size_t line_start = 0;
  size_t skipped = 0;  // past the last line feed skipped
  uint64_t carry = 0;  // spaces of the current line in earlier blocks
  for (size_t i = 0; i < avail; i += 64) {
    const size_t n = avail - i < 64 ? avail - i : 64;
    BlockMarks m = n == 64 ? marks(begin + i) : MarksBytes(begin + i, n);
    // A block of empty lines only, from its first byte: every byte is a
    // line feed or a carriage return directly followed by a line feed (so
    // no carriage return follows another).
    if (line_start == i && n == 64 && i + 64 <= limit && (m.feeds | m.returns) == ~uint64_t{0} &&
        (m.returns & ~(m.feeds >> 1)) == 0) {
      r.lines += static_cast<uint64_t>(__builtin_popcountll(m.feeds));
      line_start = skipped = i + 64;
      continue;
    }
    for (uint64_t feeds = m.feeds; feeds != 0; feeds &= feeds - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(feeds));
      const uint64_t before = (feeds & (0 - feeds)) - 1;
      if (line_start >= limit) goto done;
      const size_t len = at - line_start;
      const bool empty = len == 0 || (len == 1 && begin[line_start] == '\r');
      if (!empty) {
        if (carry + static_cast<uint64_t>(__builtin_popcountll(m.spaces & before)) >= need) {
          goto done;
        }
        // A line that may begin with compressed data is left to the analyzer.
        if (MayStartCompressed(begin[line_start])) goto done;
        // So is one that may be JSON, which the notes tell apart.
        if (begin[line_start] == '{') goto done;
        if (r.not_empty++ == 0) r.first_not_empty = r.lines + 1;
      }
      ++r.lines;
      m.spaces &= ~before;
      carry = 0;
      line_start = skipped = at + 1;
    }
    carry += static_cast<uint64_t>(__builtin_popcountll(m.spaces));
    // The current line already holds the spaces it needs.
    if (line_start < i + n && carry >= need) break;
  }
done:
  *out = r;
  return skipped;
}

#if defined(__x86_64__)
size_t SkipShortLines16(const char* begin, size_t avail, size_t limit, uint64_t need,
                        ShortLines* out) {
  return SkipShortLinesWith(begin, avail, limit, need, out, Marks16x4);
}

__attribute__((target("avx2"))) size_t SkipShortLines64(const char* begin, size_t avail,
                                                        size_t limit, uint64_t need,
                                                        ShortLines* out) {
  return SkipShortLinesWith(begin, avail, limit, need, out, Marks32x2);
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

size_t SkipShortLines(const char* begin, size_t avail, size_t limit, uint64_t need, bool wide,
                      ShortLines* out) {
#if defined(__x86_64__)
  return wide ? SkipShortLines64(begin, avail, limit, need, out)
              : SkipShortLines16(begin, avail, limit, need, out);
#else
  (void)wide;
  return SkipShortLinesWith(begin, avail, limit, need, out,
                            [](const char* p) { return MarksBytes(p, 64); });
#endif
}

}  // namespace uritally
