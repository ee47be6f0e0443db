// SPDX-License-Identifier: Apache-2.0
#include "analysis/compressed_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/field_finder.h"
#include "common/compression.h"

namespace uritally {
const char* CompressedFormatAt(std::string_view bytes) {
  switch (const Compression compression = DetectCompression(bytes.substr(0, kMagicBytes))) {
    case Compression::kGzip:
      // With its method, deflate, the only one that gzip writes.
      return bytes.size() >= 3 && bytes[2] == '\x08' ? CompressionName(compression) : nullptr;
    case Compression::kZstd:
    case Compression::kXz:
    case Compression::kBzip2:
    case Compression::kLz4:
      return CompressionName(compression);
    default:
      return nullptr;
  }
}

namespace {

size_t FindBinaryBytewise(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (IsBinaryByte(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

#if defined(__x86_64__)
// The binary bytes among the 16 at p: those up to 0x1f, less the tab, the
// line feed and the carriage return.
inline __m128i Binary16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  const __m128i text = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return _mm_andnot_si128(text, control);
}

size_t FindBinary16(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (const int m = _mm_movemask_epi8(Binary16(p + i))) return i + __builtin_ctz(m);
  }
  return i + FindBinaryBytewise(p + i, n - i);
}

__attribute__((target("avx2"))) inline __m256i Binary32(__m256i v) {
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1f)), v);
  const __m256i text =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  return _mm256_andnot_si256(text, control);
}

// With AVX2, 64 bytes a step: the bytes below 0x20 are nearly all line
// feeds, and a step whose only such bytes are line feeds is passed with
// three operations a half; the others are looked at closely.
__attribute__((target("avx2"))) size_t FindBinary64(const char* p, size_t n) {
  const __m256i top = _mm256_set1_epi8(0x1f);
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    // A byte below 0x20 that is no line feed: min(v, 0x1f) is v itself,
    // and v is not 0x0a.
    const __m256i odd0 = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v0, top), v0),
                                          _mm256_cmpeq_epi8(v0, lf));
    const __m256i odd1 = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v1, top), v1),
                                          _mm256_cmpeq_epi8(v1, lf));
    const __m256i odd = _mm256_or_si256(odd0, odd1);
    if (_mm256_testz_si256(odd, odd)) continue;
    const uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(Binary32(v0))) |
                       uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(Binary32(v1)))} << 32;
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  return i + FindBinary16(p + i, n - i);
}

// With AVX-512BW, 128 bytes a step: the bytes below 0x20 are nearly all
// line feeds, and a step whose only such bytes are line feeds is passed
// with two compares a block; the others are looked at closely.
__attribute__((target("avx512bw"))) size_t FindBinary512(const char* p, size_t n) {
  const __m512i space = _mm512_set1_epi8(0x20);
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i tab = _mm512_set1_epi8('\t');
  const __m512i cr = _mm512_set1_epi8('\r');
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m512i v0 = _mm512_loadu_si512(p + i);
    const __m512i v1 = _mm512_loadu_si512(p + i + 64);
    const __mmask64 below0 = _mm512_cmplt_epu8_mask(v0, space);
    const __mmask64 below1 = _mm512_cmplt_epu8_mask(v1, space);
    const __mmask64 feeds0 = _mm512_cmpeq_epu8_mask(v0, lf);
    const __mmask64 feeds1 = _mm512_cmpeq_epu8_mask(v1, lf);
    if (((below0 ^ feeds0) | (below1 ^ feeds1)) == 0) continue;
    __mmask64 m = _mm512_mask_cmpneq_epu8_mask(below0 & ~feeds0, v0, tab);
    m = _mm512_mask_cmpneq_epu8_mask(m, v0, cr);
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m));
    m = _mm512_mask_cmpneq_epu8_mask(below1 & ~feeds1, v1, tab);
    m = _mm512_mask_cmpneq_epu8_mask(m, v1, cr);
    if (m != 0) return i + 64 + static_cast<size_t>(__builtin_ctzll(m));
  }
  return i + FindBinary16(p + i, n - i);
}

bool HasAvx512Bw() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw"));
  return has;
}
#endif

}  // namespace

size_t FindBinaryByte(const char* p, size_t n) {
#if defined(__x86_64__)
  if (HasAvx512Bw()) return FindBinary512(p, n);
  return HasWideBlocks() ? FindBinary64(p, n) : FindBinary16(p, n);
#else
  return FindBinaryBytewise(p, n);
#endif
}

namespace {

// Whether a magic number may begin at the start of `bytes`: its first byte
// is that of a format's magic, or, for .lzma, a properties byte followed by
// a dictionary size whose low byte is that of the sizes the tools write,
// and not all zero. A quick sieve before DetectCompression.
bool MayBeginMagic(std::string_view bytes) {
  static constexpr auto kFirst = [] {
    std::array<bool, 256> first{};
    for (int b :
         {0x1f, 0x28, 0xfd, int{'B'}, 0x04, int{'L'}, 0x02, 0x89, int{'P'}, int{'7'}, int{'R'}}) {
      first[static_cast<size_t>(b)] = true;
    }
    for (size_t b = 0x50; b <= 0x5f; ++b) first[b] = true;
    return first;
  }();
  const auto c = static_cast<unsigned char>(bytes[0]);
  if (kFirst[c]) return true;
  if (c >= 9 * 5 * 5 || bytes.size() < 5) return false;
  if (bytes[1] == '\xff') return true;
  return bytes[1] == '\0' && (bytes[2] != '\0' || bytes[3] != '\0' || bytes[4] != '\0');
}

// Where the run of zero bytes at `at` of `bytes` ends. Zero bytes begin no
// magic number but near their run's end, where a .lzma header's
// properties byte and dictionary size may begin.
size_t PastZeros(std::string_view bytes, size_t at) {
  size_t i = at;
  for (uint64_t word; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    if (word != 0) break;
  }
  while (i < bytes.size() && bytes[i] == '\0') ++i;
  return i;
}

// The format of the magic number at the start of `bytes`, all of them in
// one line: as DetectCompression, but gzip only with deflate, its one
// method, and lzop by its first five bytes.
const char* MagicInLine(std::string_view bytes) {
  using namespace std::string_view_literals;
  const Compression compression = DetectCompression(bytes);
  if (compression == Compression::kGzip && (bytes.size() < 3 || bytes[2] != '\x08')) return nullptr;
  if (compression != Compression::kNone) return CompressionName(compression);
  if (bytes.starts_with("\x89LZO\x00"sv)) return CompressionName(Compression::kLzop);
  return nullptr;
}

// GluedFormatInLine for the magic numbers that begin at [lo, hi) of
// `view`: each must have a binary byte at most kMagicLookBack bytes after
// its start, or at it, and lie in `view`. Either `view` is the rest of the
// line, or at least kMagicLookBack bytes follow `hi` in it. Each start is
// looked at once: those before a binary byte, then those of a run of
// binary bytes one after another, a run of zero bytes skipped nearly
// whole.
const char* GluedMagicAmong(std::string_view view, size_t lo, size_t hi) {
  const size_t binary_end = std::min(view.size(), hi + kMagicLookBack);
  size_t m = lo;  // the first start not yet looked at
  while (m < hi) {
    const size_t b = m + FindBinaryByte(view.data() + m, binary_end - m);
    if (b >= binary_end) return nullptr;
    m = std::max(m, b > kMagicLookBack ? b - kMagicLookBack : 0);
    // Every start up to the last binary byte seen has one within reach.
    for (size_t last = b; m < hi && m <= last; ++m) {
      if (view[m] == '\0') {
        const size_t past = std::min(PastZeros(view, m), binary_end);
        last = std::max(last, past - 1);
        if (past - m > 8) m = std::min(past - 5, hi - 1);
      }
      const std::string_view head = view.substr(m, kMagicBytes);
      if (MayBeginMagic(head)) {
        if (const char* format = MagicInLine(head)) return format;
      }
      if (m + 1 < binary_end && IsBinaryByte(static_cast<unsigned char>(view[m + 1]))) {
        last = std::max(last, m + 1);
      }
    }
  }
  return nullptr;
}

}  // namespace

const char* GluedFormatInLine(std::string_view line) {
  return GluedMagicAmong(line, 0, line.size());
}

void GlueFinder::Feed(std::string_view piece) {
  if (found_ != nullptr || piece.empty()) return;
  if (pending_.size() + piece.size() <= 2 * kMagicLookBack) {
    pending_.append(piece);
    if (pending_.size() > kMagicLookBack) {
      const size_t judged = pending_.size() - kMagicLookBack;
      found_ = GluedMagicAmong(pending_, 0, judged);
      pending_.erase(0, judged);
    }
    return;
  }
  // The starts held back, with the piece's first bytes after them; then
  // the piece's own, in the piece itself; its last bytes are held back.
  std::string joined = pending_;
  joined.append(piece.substr(0, kMagicLookBack));
  found_ = GluedMagicAmong(joined, 0, pending_.size());
  if (found_ == nullptr) found_ = GluedMagicAmong(piece, 0, piece.size() - kMagicLookBack);
  pending_.assign(piece.substr(piece.size() - kMagicLookBack));
}

const char* GlueFinder::End(bool ended_by_line_feed) {
  if (found_ == nullptr) {
    if (ended_by_line_feed && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    found_ = GluedMagicAmong(pending_, 0, pending_.size());
  }
  pending_.clear();
  return found_;
}

}  // namespace uritally
