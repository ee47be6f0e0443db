// SPDX-License-Identifier: Apache-2.0
// Compressing test data in every format that uritally reads, in-process and
// with the same bytes on every run.
#ifndef URITALLY_TESTS_COMPRESS_H_
#define URITALLY_TESTS_COMPRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uritally::testing {

enum class Format { kGzip, kZstd, kXz, kBzip2, kLz4, kLzma };

inline constexpr Format kFormats[] = {Format::kGzip,  Format::kZstd, Format::kXz,
                                      Format::kBzip2, Format::kLz4,  Format::kLzma};

/// The format's name as the messages give it.
std::string FormatName(Format format);

/// The lowest and highest compression level of `format`.
int MinLevel(Format format);
int MaxLevel(Format format);

/// One gzip member, zstd frame (with its checksum), xz stream, bzip2
/// stream, lz4 frame (with its content checksum, as the lz4 tool writes
/// it) or .lzma stream (of unknown size, with an end marker, as xz writes
/// it) holding `data`, at `level` (clamped to the format's range).
std::string Compress(Format format, std::string_view data, int level);

/// The optional fields of a gzip member's header, as gzip -N, pigz, zlib
/// and archivers write them; each set one is written.
struct GzipHeaderForm {
  bool text = false;                   // FTEXT
  bool header_crc = false;             // FHCRC: the header's own CRC
  std::optional<std::string> extra;    // FEXTRA, which may be empty
  std::optional<std::string> name;     // FNAME, without its zero byte
  std::optional<std::string> comment;  // FCOMMENT, without its zero byte
  bool fixed = false;                  // deflate with fixed Huffman codes only
};

/// One gzip member holding `data` at `level` (0 stores it), its header of
/// the given form.
std::string GzipMember(std::string_view data, int level, const GzipHeaderForm& form);

/// One zstd frame holding `data`, with or without its checksum and the
/// content size in its header.
std::string ZstdFrame(std::string_view data, int level, bool checksum, bool content_size);

/// A zstd skippable frame of magic number 0x184D2A50 + `variant` (0 to 15)
/// holding `content`, which readers pass over.
std::string ZstdSkippableFrame(int variant, std::string_view content);

enum class XzCheck : uint32_t { kNone = 0, kCrc32 = 1, kCrc64 = 4, kSha256 = 10 };

/// One xz stream holding `data` with the given integrity check.
std::string XzStream(std::string_view data, int level, XzCheck check);

/// One gzip member, zstd frame, xz stream, bzip2 stream, lz4 frame or .lzma
/// stream holding `data` at `level`, in a form that the bits of `form`
/// choose, for fuzz targets: for gzip the header's optional fields, their
/// lengths and contents and fixed codes; for zstd the checksum, the content
/// size and skippable frames before and after; for xz the check type and
/// stream padding after it; for lz4 the block size, independent blocks, the
/// block and content checksums, the content size and a skippable frame
/// after; .lzma has but the one form that the tools write.
std::string CompressInForm(Format format, std::string_view data, int level, uint64_t form);

/// An xz stream holding `data` whose header asks for a dictionary of at
/// least `dictionary` bytes (up to 1.5 GiB), made without the memory that
/// an encoder with such a dictionary would take: the data is compressed with
/// a small one, which a larger one reads as well.
std::string XzWithDictionary(std::string_view data, uint32_t dictionary);

/// A .lzma stream holding `data` whose header asks for a dictionary of
/// `dictionary` bytes; the data is compressed with a small one.
std::string LzmaWithDictionary(std::string_view data, uint32_t dictionary);

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_COMPRESS_H_
