// SPDX-License-Identifier: Apache-2.0
#include "common/render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace uritally {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kPrintableRanges[] = {
#include "common/printable_ranges.inc"
};

constexpr bool RangesAreSortedAndMerged() {
  for (std::size_t i = 0; i < std::size(kPrintableRanges); ++i) {
    if (kPrintableRanges[i].first > kPrintableRanges[i].last) return false;
    if (i > 0 && kPrintableRanges[i].first <= kPrintableRanges[i - 1].last + 1) return false;
  }
  return kPrintableRanges[0].first == 0x20 && kPrintableRanges[0].last == 0x7e;
}
static_assert(RangesAreSortedAndMerged(), "printable_ranges.inc must be sorted and merged");

// One bit per code point of the Basic Multilingual Plane, set if printable,
// so that most lookups outside ASCII take no search.
constexpr std::array<uint64_t, 0x10000 / 64> kPrintableBmp = [] {
  std::array<uint64_t, 0x10000 / 64> bits{};
  for (const CodePointRange& range : kPrintableRanges) {
    for (char32_t cp = range.first; cp <= range.last && cp <= 0xffff; ++cp) {
      bits[cp / 64] |= uint64_t{1} << (cp % 64);
    }
  }
  return bits;
}();

// Past the BMP, lookups search the ranges from here on.
constexpr const CodePointRange* kFirstSupplementaryRange = [] {
  const CodePointRange* r = std::begin(kPrintableRanges);
  while (r != std::end(kPrintableRanges) && r->last <= 0xffff) ++r;
  return r;
}();
static_assert(kFirstSupplementaryRange->first > 0xffff, "a range straddles U+FFFF");

// True for the bytes that render as themselves: 0x20..0x7E but '"' and '\\'.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7e; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Returns a mask with the high bit set in each byte of `word` that is not a
// plain byte. A borrow or carry can also mark a byte above a marked one, but
// never one below it, so the lowest mark is exact.
constexpr uint64_t NonPlainByteMask(uint64_t word) {
  auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  const uint64_t above_tilde = ((word + kOnes) | word) & kHighBits;
  return below_space | above_tilde | zero_bytes(word ^ (kOnes * '"')) |
         zero_bytes(word ^ (kOnes * '\\'));
}

// Returns the length of the longest prefix of [p, end) made of plain bytes.
std::size_t PlainPrefixLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const begin = p;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if (const uint64_t mask = NonPlainByteMask(word); mask != 0) {
      // The lowest mark is the first byte in memory on little-endian machines.
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(p - begin) + std::countr_zero(mask) / 8;
      }
      break;
    }
    p += 8;
  }
  while (p != end && kPlainByte[*p]) ++p;
  return static_cast<std::size_t>(p - begin);
}

// Decodes one well-formed UTF-8 sequence of two to four bytes at the start of
// [p, end), whose first byte is at least 0x80. Returns its length and stores
// the code point, or returns 0 when the first byte is ill-formed there.
int DecodeMultibyte(const unsigned char* p, const unsigned char* end, char32_t* code_point) {
  const unsigned char lead = p[0];
  const std::ptrdiff_t available = end - p;
  auto is_tail = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  if (lead >= 0xc2 && lead <= 0xdf) {
    if (available < 2 || !is_tail(p[1])) return 0;
    *code_point = (char32_t{lead & 0x1fu} << 6) | (p[1] & 0x3fu);
    return 2;
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    // The second byte's range excludes overlong forms after E0 and
    // surrogates after ED.
    const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    if (available < 3 || p[1] < low || p[1] > high || !is_tail(p[2])) return 0;
    *code_point = (char32_t{lead & 0x0fu} << 12) | (char32_t{p[1] & 0x3fu} << 6) | (p[2] & 0x3fu);
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // Overlong forms after F0, and values above U+10FFFF after F4.
    const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    if (available < 4 || p[1] < low || p[1] > high || !is_tail(p[2]) || !is_tail(p[3])) return 0;
    *code_point = (char32_t{lead & 0x07u} << 18) | (char32_t{p[1] & 0x3fu} << 12) |
                  (char32_t{p[2] & 0x3fu} << 6) | (p[3] & 0x3fu);
    return 4;
  }
  return 0;  // a tail byte, C0, C1 or F5..FF
}

// Appends a backslash, `letter` and the low `digits` hex digits of `value`.
void AppendHexEscape(char letter, uint32_t value, int digits, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buffer[10] = {'\\', letter};
  for (int i = digits - 1; i >= 0; --i) {
    buffer[2 + i] = kHex[value & 0xf];
    value >>= 4;
  }
  out->append(buffer, 2 + digits);
}

// Appends the escape of an ASCII byte that is not plain.
void AppendAsciiEscape(unsigned char c, std::string* out) {
  // Letters of the escapes for U+0007..U+000D.
  static constexpr char kLetter[] = "abtnvfr";
  if (c >= 0x07 && c <= 0x0d) {
    const char escape[2] = {'\\', kLetter[c - 0x07]};
    out->append(escape, 2);
  } else if (c == '"' || c == '\\') {
    const char escape[2] = {'\\', static_cast<char>(c)};
    out->append(escape, 2);
  } else if (c < 0x20) {
    AppendHexEscape('x', c, 2, out);
  } else {
    AppendHexEscape('u', c, 4, out);  // U+007F
  }
}

}  // namespace

bool IsPrintable(char32_t code_point) {
  if (code_point < 0x80) return code_point >= 0x20 && code_point <= 0x7e;
  if (code_point <= 0xffff) return (kPrintableBmp[code_point / 64] >> (code_point % 64)) & 1;
  const auto* const begin = kFirstSupplementaryRange;
  const auto* const end = std::end(kPrintableRanges);
  const auto* const above = std::upper_bound(
      begin, end, code_point, [](char32_t cp, const CodePointRange& r) { return cp < r.first; });
  return above != begin && code_point <= above[-1].last;
}

bool IsPlainAscii(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Whole blocks, then one more that ends where the bytes end: it may look
  // at some bytes twice, but never outside them.
#if defined(__SSE2__)
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
      if (NonPlain16(bytes.data() + i) != 0) return false;
    }
    return NonPlain16(bytes.data() + n - 16) == 0;
  }
#endif
  if (n >= 8) {
    uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return (NonPlainByteMask(first) | NonPlainByteMask(last)) == 0;
  }
  return std::all_of(p, p + n, [](unsigned char c) { return kPlainByte[c]; });
}

void AppendEscaped(std::string_view bytes, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  // Bytes from `copied` to `p` render as themselves and are not yet written.
  const auto* copied = p;
  auto flush = [&] { out->append(reinterpret_cast<const char*>(copied), p - copied); };
  while (true) {
    p += PlainPrefixLength(p, end);
    if (p == end) break;
    if (*p < 0x80) {
      flush();
      AppendAsciiEscape(*p, out);
      copied = ++p;
      continue;
    }
    char32_t code_point;
    const int length = DecodeMultibyte(p, end, &code_point);
    if (length != 0 && IsPrintable(code_point)) {
      p += length;
      continue;
    }
    flush();
    if (length == 0) {
      AppendHexEscape('x', *p, 2, out);
      ++p;
    } else {
      AppendHexEscape(code_point <= 0xffff ? 'u' : 'U', code_point, code_point <= 0xffff ? 4 : 8,
                      out);
      p += length;
    }
    copied = p;
  }
  flush();
}

std::string Quote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  AppendEscaped(bytes, &out);
  out += '"';
  return out;
}

}  // namespace uritally
