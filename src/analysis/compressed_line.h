// Lines that begin with the magic number of a compressed format: the
// compressed data of another log, joined to a plain one in a single stream
// (`cat access.log access.log.1.gz`). A server writes the bytes of a request
// escaped, so that no line of a real log begins so; such a line means that
// the rest of the input is not text, and the log is refused.
//
// The first byte of every line is looked up in a table; only the few that
// can begin a magic number take a closer look.
#ifndef URITALLY_ANALYSIS_COMPRESSED_LINE_H_
#define URITALLY_ANALYSIS_COMPRESSED_LINE_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace uritally {

/// The most bytes that CompressedFormatAt looks at.
inline constexpr size_t kLineMagicBytes = 10;

/// Whether a line that begins with `c` may begin with a magic number: 0x1f
/// (gzip), 0x28 (zstd), 0x50 to 0x5f (a skippable frame, as pzstd writes
/// first), 0xfd (xz), 'B' (bzip2) and 0x04 (lz4).
inline bool MayStartCompressed(char c) {
  static constexpr std::array<bool, 256> kFirst = [] {
    std::array<bool, 256> first{};
    for (unsigned char b : {0x1f, 0x28, 0xfd, 0x42, 0x04}) first[b] = true;
    for (int b = 0x50; b <= 0x5f; ++b) first[b] = true;
    return first;
  }();
  return kFirst[static_cast<unsigned char>(c)];
}

/// The format whose magic number `bytes` begins with ("gzip", "zstd", "xz",
/// "bzip2" or "lz4"), or null. `bytes` may run past the line: no magic
/// number holds a line feed or a carriage return.
const char* CompressedFormatAt(std::string_view bytes);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_COMPRESSED_LINE_H_
