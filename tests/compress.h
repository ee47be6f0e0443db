// Compressing test data in every format that uritally reads, in-process and
// with the same bytes on every run.
#ifndef URITALLY_TESTS_COMPRESS_H_
#define URITALLY_TESTS_COMPRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace uritally::testing {

enum class Format { kGzip, kZstd, kXz, kBzip2 };

inline constexpr Format kFormats[] = {Format::kGzip, Format::kZstd, Format::kXz, Format::kBzip2};

/// The format's name as the messages give it.
std::string FormatName(Format format);

/// The lowest and highest compression level of `format`.
int MinLevel(Format format);
int MaxLevel(Format format);

/// One gzip member, zstd frame (with its checksum), xz stream or bzip2
/// stream holding `data`, at `level` (clamped to the format's range).
std::string Compress(Format format, std::string_view data, int level);

/// An xz stream holding `data` whose header asks for a dictionary of at
/// least `dictionary` bytes (up to 1.5 GiB), made without the memory that
/// an encoder with such a dictionary would take: the data is compressed with
/// a small one, which a larger one reads as well.
std::string XzWithDictionary(std::string_view data, uint32_t dictionary);

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_COMPRESS_H_
