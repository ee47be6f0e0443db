// SPDX-License-Identifier: Apache-2.0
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
#include <string>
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

/// Where the first binary byte (IsBinaryByte: a control byte other than the
/// tab, the line feed and the carriage return) of the `n` bytes at `p`
/// stands; `n` when there is none. A server writes such bytes escaped, so
/// that a log has none; compressed data has one every few bytes.
size_t FindBinaryByte(const char* p, size_t n);

/// How far before a binary byte a magic number is looked for: far enough
/// for the header after zstd's magic and the block header after bzip2's.
inline constexpr size_t kMagicLookBack = 64;

/// Compressed data glued to text, anywhere in a line: the format of a
/// magic number that begins in `line` (a whole line, without its line feed
/// and the carriage return before it) at most kMagicLookBack bytes before a
/// binary byte of the line, or at it, and lies in the line; null when none
/// does. Every magic number that the logs' formats have (gzip with its
/// method, zstd, xz, bzip2, lz4, lzma, lzip, compress, lzop, zip, 7z, rar
/// and the like) is looked for; lzop's by its first five bytes, as the rest
/// holds a line feed. A binary byte is required because bzip2's magic
/// number is printable text, which a request may hold: text with no binary
/// byte after it in its line is never taken for compressed data.
const char* GluedFormatInLine(std::string_view line);

/// GluedFormatInLine for a line handed over in pieces: a line too long to
/// hold at once. Keeps the line's last kMagicLookBack bytes only.
class GlueFinder {
 public:
  /// Starts a new line.
  void Begin() {
    pending_.clear();
    found_ = nullptr;
  }
  /// Takes the next piece of the line.
  void Feed(std::string_view piece);
  /// Ends the line, dropping a carriage return at its end when a line feed
  /// ended it, and returns what GluedFormatInLine returns for it.
  const char* End(bool ended_by_line_feed);

 private:
  // The line's last bytes, at most kMagicLookBack: those at which a magic
  // number may begin that are not judged yet, as fewer than kMagicLookBack
  // bytes follow them.
  std::string pending_;
  const char* found_ = nullptr;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_COMPRESSED_LINE_H_
