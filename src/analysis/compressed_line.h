// Lines that begin with the magic number of a compressed format: the
// compressed data of another log, joined to a plain one in a single stream
// (`cat access.log access.log.1.gz`). A server writes the bytes of a request
// escaped, so that no line of a real log begins so; such a line means that
// the rest of the input is not text, and the log is refused.
//
// The first byte of every line goes through a quick sieve; only the few
// lines that it lets through take a closer look.
#ifndef URITALLY_ANALYSIS_COMPRESSED_LINE_H_
#define URITALLY_ANALYSIS_COMPRESSED_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace uritally {

/// The most bytes that CompressedFormatAt looks at.
inline constexpr size_t kLineMagicBytes = 10;

/// Whether a line that begins with `c` may begin with a magic number: 0x1f
/// (gzip), 0x28 (zstd), 0x50 to 0x5f (a skippable frame, as pzstd writes
/// first), 0xfd (xz), 'B' (bzip2) and 0x04 (lz4). A quick sieve, by the
/// byte's low six bits, one bit test: it lets through a few other bytes
/// ('=', 'D', 'h', '}', some control bytes and bytes above 0x7f), but not
/// the digits, '-', ':' and the hex letters a to f that begin the client's
/// address in most logs.
inline bool MayStartCompressed(char c) {
  static constexpr uint64_t kLowBits = [] {
    uint64_t bits = 0;
    for (int b : {0x1f, 0x28, 0xfd, 0x42, 0x04}) bits |= uint64_t{1} << (b & 63);
    for (int b = 0x50; b <= 0x5f; ++b) bits |= uint64_t{1} << (b & 63);
    return bits;
  }();
  return (kLowBits >> (static_cast<unsigned char>(c) & 63)) & 1;
}

/// The format whose magic number `bytes` begins with ("gzip", "zstd", "xz",
/// "bzip2" or "lz4"), or null. `bytes` may run past the line: no magic
/// number holds a line feed or a carriage return.
const char* CompressedFormatAt(std::string_view bytes);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_COMPRESSED_LINE_H_
