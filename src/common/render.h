// The quoted rendering: a text written between double quotes, with backslash
// escapes for quotes, backslashes, ill-formed UTF-8 bytes and characters that
// are not printable. Every log line is rendered this way before it is split
// into fields, and option errors show offending values in the same form.
#ifndef URITALLY_COMMON_RENDER_H_
#define URITALLY_COMMON_RENDER_H_

#include <string>
#include <string_view>

namespace uritally {

/// Appends `bytes` rendered without the surrounding double quotes.
void AppendEscaped(std::string_view bytes, std::string* out);

/// Returns `bytes` rendered between double quotes.
std::string Quote(std::string_view bytes);

/// True iff every byte of `bytes` renders as itself: 0x20..0x7E except the
/// double quote and the backslash.
bool IsPlainAscii(std::string_view bytes);

#if defined(__x86_64__)
/// The same, 32 bytes at a time; `readable` bytes from `bytes.data()` on
/// may be read (at least `bytes.size()`). REQUIRES: the processor has AVX2.
bool IsPlainAsciiWide(std::string_view bytes, size_t readable);
#endif

/// True iff the code point is printable: U+0020 or a character of a general
/// category L, M, N, P or S as Unicode 11.0.0 assigns them.
bool IsPrintable(char32_t code_point);

}  // namespace uritally

#endif  // URITALLY_COMMON_RENDER_H_
