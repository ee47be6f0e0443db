// SPDX-License-Identifier: Apache-2.0
#include "common/compression.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace uritally {
namespace {

bool StartsWith(std::string_view head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The legacy .lzma header has no magic number: a properties byte (lc, lp
// and pb, below 9 * 5 * 5), a 32-bit dictionary size and a 64-bit
// uncompressed size, all little-endian. It is taken for one, as xz does,
// when the dictionary is 2^n or 2^n + 2^(n-1) bytes (the sizes the tools
// round to; UINT32_MAX also stands for any) and the size is unknown (all
// ones) or below 256 GiB. The tools write no dictionary below 4 KiB, and
// that bound is required here too.
//
// No text line passes: a dictionary of that shape and at least 4 KiB has
// its lowest eight bits clear, so the header's second byte is 0x00, or
// 0xff for UINT32_MAX. A log line holds neither: no line of text holds a
// zero byte, and 0xff is no byte of UTF-8, nor one that a server writes
// in a log's first field.
bool IsLzmaHeader(std::string_view head) {
  if (head.size() < 13 || static_cast<unsigned char>(head[0]) >= 9 * 5 * 5) return false;
  const auto dictionary = static_cast<uint32_t>(LittleEndian(head.substr(1, 4)));
  if (dictionary != UINT32_MAX) {
    if (dictionary < 4096) return false;
    // The dictionary's highest bit alone, or it and the next one.
    const uint32_t top = uint32_t{1} << (31 - __builtin_clz(dictionary));
    if (dictionary != top && dictionary != (top | top >> 1)) return false;
  }
  const uint64_t size = LittleEndian(head.substr(5, 8));
  return size == UINT64_MAX || size < (uint64_t{1} << 38);
}

}  // namespace

Compression DetectCompression(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "\x1f\x8b"sv)) return Compression::kGzip;
  if (StartsWith(head, "\x28\xb5\x2f\xfd"sv)) return Compression::kZstd;
  // A skippable frame (magic 0x184D2A50 to 0x184D2A5F): pzstd writes one
  // before every frame, and the seekable format ends with one.
  if (head.size() >= 4 && (head[0] & 0xf0) == 0x50 &&
      StartsWith(head.substr(1), "\x2a\x4d\x18"sv)) {
    return Compression::kZstd;
  }
  if (StartsWith(head, "\xfd\x37\x7a\x58\x5a\x00"sv)) return Compression::kXz;
  // "BZh" and a level are printable: a log line may start with them. The
  // magic of the first block (the digits of pi), or of the end of an empty
  // stream (those of the square root of pi), must follow.
  if (head.size() >= 10 && StartsWith(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
      (StartsWith(head.substr(4), "\x31\x41\x59\x26\x53\x59"sv) ||
       StartsWith(head.substr(4), "\x17\x72\x45\x38\x50\x90"sv))) {
    return Compression::kBzip2;
  }
  if (StartsWith(head, "\x04\x22\x4d\x18"sv)) return Compression::kLz4;
  // Formats that are not read. Each magic number holds a control byte or
  // one above 0x7f within its first bytes, so that no log line starts with
  // it: lzip's "LZIP" is followed by its version, 0 or 1, and the zip forms
  // "PK" by control bytes (an archive, an empty one, a split one, or a
  // spanned one that fits in one part).
  if (StartsWith(head, "LZIP"sv) && head.size() >= 5 && (head[4] == 0 || head[4] == 1)) {
    return Compression::kLzip;
  }
  if (StartsWith(head, "\x1f\x9d"sv)) return Compression::kCompress;
  if (StartsWith(head, "\x1f\x1e"sv)) return Compression::kPack;
  if (StartsWith(head, "\x1f\xa0"sv)) return Compression::kLzh;
  if (StartsWith(head, "\x02\x21\x4c\x18"sv)) return Compression::kLz4Legacy;
  if (StartsWith(head, "\x89LZO\x00\r\n\x1a\n"sv)) return Compression::kLzop;
  if (StartsWith(head, "PK\x03\x04"sv) || StartsWith(head, "PK\x05\x06"sv) ||
      StartsWith(head, "PK\x07\x08"sv) || StartsWith(head, "PK00PK\x03\x04"sv)) {
    return Compression::kZip;
  }
  if (StartsWith(head, "7z\xbc\xaf\x27\x1c"sv)) return Compression::k7z;
  if (StartsWith(head, "Rar!\x1a\x07"sv)) return Compression::kRar;
  if (IsLzmaHeader(head)) return Compression::kLzma;
  return Compression::kNone;
}

const char* CompressionName(Compression compression) {
  switch (compression) {
    case Compression::kNone:
      return "";
    case Compression::kGzip:
      return "gzip";
    case Compression::kZstd:
      return "zstd";
    case Compression::kXz:
      return "xz";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kLz4:
      return "lz4";
    case Compression::kLzma:
      return "lzma";
    case Compression::kLzip:
      return "lzip";
    case Compression::kCompress:
      return "compress（.Z）";
    case Compression::kPack:
      return "pack（.z）";
    case Compression::kLzh:
      return "LZH";
    case Compression::kLz4Legacy:
      return "lz4 旧格式";
    case Compression::kLzop:
      return "lzop";
    case Compression::kZip:
      return "zip";
    case Compression::k7z:
      return "7z";
    case Compression::kRar:
      return "rar";
  }
  return "";
}

Compression CutMagic(std::string_view whole) {
  using namespace std::string_view_literals;
  if (whole.empty() || whole.size() >= kMagicBytes) return Compression::kNone;
  // Each format's magic number, with the bytes that usually follow it where
  // DetectCompression asks for more than the magic itself.
  struct Magic {
    std::string_view bytes;
    Compression compression;
  };
  static constexpr Magic kMagics[] = {
      {"\x1f\x8b\x08"sv, Compression::kGzip},
      {"\x28\xb5\x2f\xfd"sv, Compression::kZstd},
      {"\xfd\x37\x7a\x58\x5a\x00"sv, Compression::kXz},
      {"\x04\x22\x4d\x18"sv, Compression::kLz4},
      {"LZIP\x01"sv, Compression::kLzip},
      {"\x1f\x9d"sv, Compression::kCompress},
      {"\x1f\x1e"sv, Compression::kPack},
      {"\x1f\xa0"sv, Compression::kLzh},
      {"\x02\x21\x4c\x18"sv, Compression::kLz4Legacy},
      {"\x89LZO\x00\r\n\x1a\n"sv, Compression::kLzop},
      {"PK\x03\x04"sv, Compression::kZip},
      {"7z\xbc\xaf\x27\x1c"sv, Compression::k7z},
      {"Rar!\x1a\x07"sv, Compression::kRar},
  };
  bool binary = false;
  for (char c : whole) binary = binary || IsBinaryByte(static_cast<unsigned char>(c)) || c & 0x80;
  for (const Magic& m : kMagics) {
    if (whole.size() < m.bytes.size() && m.bytes.substr(0, whole.size()) == whole &&
        (binary || (m.compression == Compression::kLzip && whole.size() == 4))) {
      return m.compression;
    }
  }
  // zstd's skippable frames, and bzip2: "BZh", its level, then the magic
  // of a block or of the end.
  if (binary && (whole[0] & 0xf0) == 0x50 && "\x2a\x4d\x18"sv.starts_with(whole.substr(1))) {
    return Compression::kZstd;
  }
  if (whole.size() >= 4 && whole.starts_with("BZh"sv) && whole[3] >= '1' && whole[3] <= '9' &&
      ("\x31\x41\x59\x26\x53\x59"sv.starts_with(whole.substr(4)) ||
       "\x17\x72\x45\x38\x50\x90"sv.starts_with(whole.substr(4)))) {
    return Compression::kBzip2;
  }
  // A .lzma header cut short: completed as the tools write it, it would be
  // one.
  if (binary && whole.size() >= 2) {
    for (std::string_view rest : {"\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv,
                                  "\x5d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv,
                                  "\x5d\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv}) {
      std::string header(whole);
      header.append(rest.substr(whole.size()));
      if (IsLzmaHeader(header)) return Compression::kLzma;
    }
  }
  return Compression::kNone;
}

}  // namespace uritally
