// SPDX-License-Identifier: Apache-2.0
// The quoted rendering: a text written between double quotes, with backslash
// escapes for quotes, backslashes, ill-formed UTF-8 bytes and characters that
// are not printable. Every log line is rendered this way before it is split
// into fields, and option errors show offending values in the same form.
#ifndef URITALLY_COMMON_RENDER_H_
#define URITALLY_COMMON_RENDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace uritally {

/// Appends `bytes` rendered without the surrounding double quotes.
void AppendEscaped(std::string_view bytes, std::string* out);

/// Returns `bytes` rendered between double quotes.
std::string Quote(std::string_view bytes);

/// True iff every byte of `bytes` renders as itself: 0x20..0x7E except the
/// double quote and the backslash.
bool IsPlainAscii(std::string_view bytes);

#if defined(__SSE2__)
/// The bits of the bytes among the 16 at `p` that are not plain.
inline unsigned NonPlain16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, so that bytes from 0x80 fall out too.
  const __m128i in_range =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
  const __m128i escaped =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(escaped, in_range))) ^ 0xffffu;
}
#endif

/// The same as IsPlainAscii, where `readable` bytes from `bytes.data()` on
/// may be read (at least `bytes.size()`): a field of up to 32 bytes with
/// room after it is checked in one or two blocks of 16, inline, which is
/// what a line's URI mostly is.
inline bool IsPlainAsciiNear(std::string_view bytes, size_t readable) {
#if defined(__SSE2__)
  const size_t n = bytes.size();
  if (n <= 16 && readable >= 16) {
    return (NonPlain16(bytes.data()) & ((1u << n) - 1)) == 0;
  }
  if (n <= 32 && readable >= 32) {
    const uint32_t bits = NonPlain16(bytes.data()) | NonPlain16(bytes.data() + 16) << 16;
    const uint32_t mine = n == 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1;
    return (bits & mine) == 0;
  }
#endif
  (void)readable;
  return IsPlainAscii(bytes);
}

/// True iff the code point is printable: U+0020 or a character of a general
/// category L, M, N, P or S as Unicode 11.0.0 assigns them.
bool IsPrintable(char32_t code_point);

}  // namespace uritally

#endif  // URITALLY_COMMON_RENDER_H_
