// SPDX-License-Identifier: Apache-2.0
#include "compress.h"

#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace uritally::testing {
namespace {

// Builds compressed test data in memory with zlib, zstd, liblzma, bzip2 and lz4. The helpers in
// the unnamed namespace size a buffer for the whole result, encode into it, cut it to the bytes
// written and throw std::runtime_error when the library reports failure. Compress picks a helper
// by format after clamping the level, while CompressInForm unpacks the bits of one integer into
// header options, padding and skippable frames. The two dictionary functions encode with a small
// dictionary first and then overwrite the header bytes that state its size. Nothing is shared
// between calls, so equal arguments give equal bytes.
std::string Gzip(std::string_view data, int level, const GzipHeaderForm& form = {}) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own;
  // deflateSetHeader below fails without it.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   form.fixed ? Z_FIXED : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // zlib writes the fields that the header names, and FHCRC when asked.
  gz_header header{};
  header.text = form.text ? 1 : 0;
  header.os = 3;
  // zlib keeps only pointers to these fields and reads them during deflate, so the copies must
  // live until that call returns.
  std::string extra = form.extra.value_or("");
  std::string name = form.name.value_or("");
  std::string comment = form.comment.value_or("");
  // A null pointer leaves the field out, so a set but empty string still gets its field, with
  // length 0.
  if (form.extra) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  if (form.name) header.name = reinterpret_cast<Bytef*>(name.data());
  if (form.comment) header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = form.header_crc ? 1 : 0;
  if (deflateSetHeader(&z, &header) != Z_OK) throw std::runtime_error("deflateSetHeader failed");
  // deflate runs once, so the buffer must take the entire member, header fields included.
  std::string out(deflateBound(&z, data.size()) + extra.size() + name.size() + comment.size() + 16,
                  '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read before the stream is ended, and the result code is checked after, so the
  // throw leaks nothing.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

// The command-line tool writes a checksum, which catches damage that the
// frame's structure does not show, and the content size.
std::string Zstd(std::string_view data, int level, bool checksum = true, bool content_size = true) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  // The bound covers incompressible data, so lack of room cannot make the single call fail.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  // Freed before the error check, so that the throw does not leak the context.
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress2 failed");
  out.resize(n);
  return out;
}

// The enumerators of XzCheck have liblzma's own check numbers, which makes the cast below enough.
std::string Xz(std::string_view data, int level, XzCheck check = XzCheck::kCrc64) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(static_cast<uint32_t>(level), static_cast<lzma_check>(check), nullptr,
                              reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos,
                              out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode failed");
  }
  out.resize(pos);
  return out;
}

std::string Bzip2(std::string_view data, int level) {
  // bzip2 asks for room for the data plus 1% plus 600 bytes: 10000 bytes of input get 10700. The
  // call takes size as the capacity and leaves the compressed length in it.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), level, 0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
  }
  out.resize(size);
  return out;
}

// The lz4 tool's frame: 4 MiB blocks that refer to the ones before, a
// content checksum and no content size.
struct Lz4Form {
  // CompressInForm fills this struct by position, so the order of the fields matters.
  LZ4F_blockSizeID_t block = LZ4F_max4MB;
  bool independent = false;
  bool block_checksum = false;
  bool content_checksum = true;
  bool content_size = false;
};

std::string Lz4(std::string_view data, int level, const Lz4Form& form = {}) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = form.block;
  prefs.frameInfo.blockMode = form.independent ? LZ4F_blockIndependent : LZ4F_blockLinked;
  prefs.frameInfo.blockChecksumFlag =
      form.block_checksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  prefs.frameInfo.contentChecksumFlag =
      form.content_checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  // To lz4 a content size of 0 means unknown, so empty data gets no size in its header even when
  // one is asked for.
  prefs.frameInfo.contentSize = form.content_size ? data.size() : 0;
  prefs.compressionLevel = level;
  std::string out(LZ4F_compressFrameBound(data.size(), &prefs), '\0');
  const size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs);
  if (LZ4F_isError(n)) throw std::runtime_error("LZ4F_compressFrame failed");
  out.resize(n);
  return out;
}

// xz's .lzma: the size unknown in the header, an end marker after the data.
std::string Lzma(std::string_view data, int level) {
  lzma_options_lzma options{};
  // Unlike the other liblzma calls here, this one returns true on failure.
  if (lzma_lzma_preset(&options, static_cast<uint32_t>(level))) {
    throw std::runtime_error("lzma_lzma_preset failed");
  }
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&z, &options) != LZMA_OK) {
    throw std::runtime_error("lzma_alone_encoder failed");
  }
  // An estimate with slack for data that does not shrink: 1000 bytes get 2524. If it were too
  // small, lzma_code would not reach the stream's end and the check below would throw.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = out.size();
  const lzma_ret rc = lzma_code(&z, LZMA_FINISH);
  out.resize(z.total_out);
  lzma_end(&z);
  if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma_code did not finish");
  return out;
}

}  // namespace

std::string FormatName(Format format) {
  switch (format) {
    case Format::kGzip:
      return "gzip";
    case Format::kZstd:
      return "zstd";
    case Format::kXz:
      return "xz";
    case Format::kBzip2:
      return "bzip2";
    case Format::kLz4:
      return "lz4";
    case Format::kLzma:
      return "lzma";
  }
  return "?";
}

// bzip2 rejects level 0, and zstd takes 0 as its default level, not as the lowest.
int MinLevel(Format format) { return format == Format::kZstd || format == Format::kBzip2 ? 1 : 0; }

int MaxLevel(Format format) {
  return format == Format::kZstd ? 19 : format == Format::kLz4 ? 12 : 9;
}

std::string Compress(Format format, std::string_view data, int level) {
  // A level of 15 stays 15 for zstd but becomes 12 for lz4 and 9 for gzip; 0 becomes 1 for bzip2.
  level = std::clamp(level, MinLevel(format), MaxLevel(format));
  switch (format) {
    case Format::kGzip:
      return Gzip(data, level);
    case Format::kZstd:
      return Zstd(data, level);
    case Format::kXz:
      return Xz(data, level);
    case Format::kBzip2:
      return Bzip2(data, level);
    case Format::kLz4:
      return Lz4(data, level);
    case Format::kLzma:
      return Lzma(data, level);
  }
  return "";
}

std::string GzipMember(std::string_view data, int level, const GzipHeaderForm& form) {
  // Clamping also keeps -1 from reaching zlib, which would take it as its default level.
  return Gzip(data, std::clamp(level, 0, 9), form);
}

std::string ZstdFrame(std::string_view data, int level, bool checksum, bool content_size) {
  return Zstd(data, std::clamp(level, 1, 19), checksum, content_size);
}

std::string ZstdSkippableFrame(int variant, std::string_view content) {
  std::string frame;
  // Shifting writes the low byte first on any host, as the frame format requires.
  const auto put32 = [&frame](uint32_t v) {
    for (int i = 0; i < 4; ++i) frame += static_cast<char>(v >> (8 * i));
  };
  // The mask keeps the magic number among the 16 skippable ones: variant 3 gives the bytes 53 2A
  // 4D 18, and 16 wraps to 0.
  put32(0x184D2A50u + static_cast<uint32_t>(variant & 15));
  put32(static_cast<uint32_t>(content.size()));
  frame += content;
  return frame;
}

std::string XzStream(std::string_view data, int level, XzCheck check) {
  return Xz(data, std::clamp(level, 0, 9), check);
}

std::string CompressInForm(Format format, std::string_view data, int level, uint64_t form) {
  // Field contents without zero bytes, of a length and letters the bits choose.
  const auto text = [form](int shift) {
    // Six bits from shift on give a length of 0 to 63.
    std::string field((form >> shift) & 63, 'a');
    // The remainder is at most 254, so adding 1 gives 1 to 255 and never the zero that would end a
    // name or comment early. With form 0 the bytes run 1, 38, 75.
    for (size_t i = 0; i < field.size(); ++i)
      field[i] = static_cast<char>(1 + (form + i * 37) % 255);
    return field;
  };
  switch (format) {
    case Format::kGzip: {
      GzipHeaderForm header;
      header.text = form & 1;
      header.header_crc = form & 2;
      // The shift binds tighter than the mask, so this reads bits 2 and 3; 0 leaves the extra
      // field out.
      switch (form >> 2 & 3) {
        case 1:
          header.extra = "";
          break;
        case 2:
          header.extra = text(20);
          break;
        case 3:
          // 300 to 363 bytes, so the field's length needs both of its two bytes.
          header.extra = std::string(300 + (form >> 20 & 63), 'x');
          break;
      }
      if (form & 16) header.name = text(8);
      if (form & 32) header.comment = text(14);
      header.fixed = form & 64;
      return GzipMember(data, level, header);
    }
    case Format::kZstd: {
      const int variant = static_cast<int>(form >> 16 & 15);
      const std::string skippable = ZstdSkippableFrame(variant, text(8));
      // Form 13, binary 1101, gives a checksum, no content size and the same skippable frame on
      // both sides.
      return (form & 4 ? skippable : "") + ZstdFrame(data, std::max(level, 1), form & 1, form & 2) +
             (form & 8 ? skippable : "");
    }
    case Format::kXz: {
      const XzCheck checks[] = {XzCheck::kNone, XzCheck::kCrc32, XzCheck::kCrc64, XzCheck::kSha256};
      // Stream padding must be a multiple of four zero bytes, hence 0, 4, 8 or 12. Form 6 picks
      // CRC64 and 4 bytes.
      return XzStream(data, level, checks[form & 3]) + std::string(4 * (form >> 2 & 3), '\0');
    }
    case Format::kBzip2:
      return Compress(format, data, level);
    case Format::kLz4: {
      const LZ4F_blockSizeID_t blocks[] = {LZ4F_max64KB, LZ4F_max256KB, LZ4F_max1MB, LZ4F_max4MB};
      // Form 53, binary 110101, means 256 KiB independent blocks, no block checksum, a content
      // checksum and the content size.
      Lz4Form lz4{blocks[form & 3], static_cast<bool>(form & 4), static_cast<bool>(form & 8),
                  static_cast<bool>(form & 16), static_cast<bool>(form & 32)};
      const std::string skippable = ZstdSkippableFrame(static_cast<int>(form >> 16 & 15), text(8));
      // A skippable frame after the frame: one before the first would make
      // the data start like zstd's.
      return Lz4(data, std::clamp(level, 0, 12), lz4) + (form & 64 ? skippable : "");
    }
    case Format::kLzma:
      return Lzma(data, std::clamp(level, 0, 9));
  }
  return "";
}

std::string LzmaWithDictionary(std::string_view data, uint32_t dictionary) {
  std::string out = Lzma(data, 0);
  // A .lzma header is one byte of properties, then the dictionary size in four bytes, low byte
  // first. It has no checksum, so nothing else needs to change.
  for (size_t i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(dictionary >> (8 * i));
  return out;
}

std::string XzWithDictionary(std::string_view data, uint32_t dictionary) {
  std::string out = Xz(data, 0);
  lzma_options_lzma options{};
  options.dict_size = dictionary;
  const lzma_filter lzma2{LZMA_FILTER_LZMA2, &options};
  uint8_t property = 0;
  // One byte can hold only sizes of the form 2^n or 2^n + 2^(n-1), so the encoder rounds up: 5 MiB
  // becomes 6 MiB.
  if (lzma_properties_encode(&lzma2, &property) != LZMA_OK) {
    throw std::runtime_error("lzma_properties_encode failed");
  }
  // The block header follows the 12-byte stream header: its size, its flags,
  // the sizes that the flags announce, then the one filter (LZMA2, id 0x21,
  // one byte of properties: the dictionary size) and, last, its CRC32.
  constexpr size_t kBlock = 12;
  // The stored byte counts four-byte units less one, so 2 means a 12-byte header, CRC32 included.
  const size_t header_size = (static_cast<uint8_t>(out[kBlock]) + 1) * size_t{4};
  const auto flags = static_cast<uint8_t>(out[kBlock + 1]);
  size_t at = kBlock + 2;
  // These flags announce the compressed and the uncompressed size, in that order; each is a varint
  // to step over.
  for (int present : {flags & 0x40, flags & 0x80}) {
    if (!present) continue;
    while (static_cast<uint8_t>(out[at]) & 0x80) ++at;  // a varint's last byte is below 0x80
    ++at;
  }
  // Stops before a wrong byte is overwritten. Empty data ends here too, since its stream has no
  // block.
  if (out[at] != 0x21 || out[at + 1] != 0x01) throw std::runtime_error("not an LZMA2 block");
  out[at + 2] = static_cast<char>(property);
  const size_t crc_at = kBlock + header_size - 4;
  // Computed after the property is replaced, over the header up to the CRC32 itself; with the old
  // value a reader would reject the block. The header keeps its length, so the sizes in the
  // stream's index still hold.
  const uint32_t crc =
      lzma_crc32(reinterpret_cast<const uint8_t*>(out.data() + kBlock), header_size - 4, 0);
  for (size_t i = 0; i < 4; ++i) out[crc_at + i] = static_cast<char>(crc >> (8 * i));
  return out;
}

}  // namespace uritally::testing
