// SPDX-License-Identifier: Apache-2.0
// Compressed data told by its first bytes: the magic numbers of the formats
// that logs are compressed with, looked for at the start of a log and,
// joined to text, anywhere in it.
#ifndef URITALLY_COMMON_COMPRESSION_H_
#define URITALLY_COMMON_COMPRESSION_H_

#include <cstddef>
#include <string_view>

namespace uritally {

enum class Compression {
  kNone,
  // Read.
  kGzip,
  kZstd,
  kXz,
  kBzip2,
  kLz4,
  kLzma,  // the legacy .lzma format of LZMA Utils and `xz --format=lzma`
  // Recognised, and refused by name.
  kLzip,
  kCompress,
  kPack,
  kLzh,
  kLz4Legacy,
  kLzop,
  kZip,
  k7z,
  kRar,
};

/// The most bytes that DetectCompression looks at.
inline constexpr size_t kMagicBytes = 13;

/// The compression that the first bytes of an input announce; kNone unless
/// they hold the whole magic number of a format (for zstd, that of a frame
/// or of a skippable frame; for bzip2 also its level digit and the magic of
/// its first block or of its end), or for .lzma, which has none, a header
/// whose every field is one that its tools write.
Compression DetectCompression(std::string_view head);

/// The format's name as messages give it ("gzip", "zstd", ...).
const char* CompressionName(Compression compression);

/// Whether no line of text holds the byte: a control byte other than the
/// tab, the line feed and the carriage return. Every magic number but
/// zstd's and bzip2's holds one, and so do the headers that follow those
/// two within a few bytes; a server writes such bytes escaped.
inline bool IsBinaryByte(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

/// The format of an input whose every byte is `whole`, when it is shorter
/// than the magic number of that format and begins it: compressed data cut
/// short within its magic. kNone for anything that may be a line of text:
/// `whole` must hold a binary byte or one above 0x7f (each such byte of
/// these magic numbers stands where UTF-8 text cannot have it), except for
/// the printable magic numbers of bzip2 ("BZh" and its level) and lzip
/// ("LZIP").
Compression CutMagic(std::string_view whole);

}  // namespace uritally

#endif  // URITALLY_COMMON_COMPRESSION_H_
