// SPDX-License-Identifier: Apache-2.0
// The decoders alone against each format's own library reading the same
// bytes in one go: zlib for gzip, libzstd, liblzma (xz and .lzma), libbz2
// and liblz4. The input
// picks a format, the members or frames with their header forms (fields,
// their lengths and contents, skippable frames, check types, padding,
// block sizes and checksums, sizes in the header),
// then damage (a byte changed, the data cut short, bytes added) and the
// sizes of the reads. Where the library reads the bytes, the decoder must
// give the same text; where it refuses them, the decoder must fail too.
#include <bzlib.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "input/decoders/decoder.h"
#include "input/source.h"
#include "reference_scan.h"

namespace {

using uritally::testing::Format;

// What the libraries make of the bytes: the text, or nothing when they
// refuse them. Outputs beyond this many bytes are not compared.
constexpr size_t kMaxText = 4 << 20;
using Reading = std::optional<std::string>;

// zlib, member after member; zero bytes after a whole member are padding
// up to the end, as archivers leave them.
Reading ZlibReading(const std::string& bytes) {
  std::string text;
  size_t at = 0;
  std::vector<char> buf(1 << 16);
  while (at < bytes.size()) {
    if (bytes[at] == 0 && at > 0) {
      return bytes.find_first_not_of('\0', at) == std::string::npos ? Reading(text) : std::nullopt;
    }
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(bytes.size() - at);
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      text.append(buf.data(), buf.size() - z.avail_out);
      if (rc == Z_BUF_ERROR && z.avail_in > 0 && z.avail_out == 0) rc = Z_OK;
      if (text.size() > kMaxText) rc = Z_MEM_ERROR;
    }
    at = bytes.size() - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
  }
  return text;
}

Reading ZstdReading(const std::string& bytes) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(),
                                                                  ZSTD_freeDStream);
  std::string text;
  std::vector<char> buf(1 << 16);
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  size_t rc = 0;
  do {
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    rc = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(rc)) return std::nullopt;
    text.append(buf.data(), out.pos);
    if (text.size() > kMaxText) return std::nullopt;
    if (in.pos == in.size && out.pos < out.size) break;
  } while (true);
  if (rc != 0) return std::nullopt;  // a frame was left unfinished
  return text;
}

// liblzma under the same memory limit as the decoder's: a stream that
// needs more is refused by both.
Reading LzmaReading(const std::string& bytes, bool* over_limit) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, uint64_t{129} << 20, LZMA_CONCATENATED) != LZMA_OK) std::abort();
  std::string text;
  std::vector<uint8_t> buf(1 << 16);
  z.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  z.avail_in = bytes.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK) {
    z.next_out = buf.data();
    z.avail_out = buf.size();
    rc = lzma_code(&z, LZMA_FINISH);
    text.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    if (text.size() > kMaxText) rc = LZMA_MEM_ERROR;
  }
  *over_limit = rc == LZMA_MEM_ERROR;
  if (rc == LZMA_MEMLIMIT_ERROR) rc = LZMA_DATA_ERROR;  // the decoder counts it as damaged
  lzma_end(&z);
  if (rc != LZMA_STREAM_END) return std::nullopt;
  return text;
}

// liblzma's .lzma decoder, stream after stream, under the decoder's memory
// limit, given the bytes in pieces of `piece` bytes.
Reading LzmaAloneReading(const std::string& bytes, size_t piece = SIZE_MAX) {
  std::string text;
  std::vector<uint8_t> buf(1 << 16);
  size_t at = 0;
  do {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&z, uint64_t{129} << 20) != LZMA_OK) std::abort();
    z.next_in = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    z.avail_in = std::min(bytes.size() - at, piece);
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
      if (z.avail_in == 0) {
        const size_t used =
            static_cast<size_t>(z.next_in - reinterpret_cast<const uint8_t*>(bytes.data()));
        z.avail_in = std::min(bytes.size() - used, piece);
      }
      const bool last =
          z.next_in + z.avail_in == reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size();
      z.next_out = buf.data();
      z.avail_out = buf.size();
      rc = lzma_code(&z, last ? LZMA_FINISH : LZMA_RUN);
      text.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
      if (text.size() > kMaxText) rc = LZMA_MEM_ERROR;
    }
    at = static_cast<size_t>(z.next_in - reinterpret_cast<const uint8_t*>(bytes.data()));
    lzma_end(&z);
    if (rc != LZMA_STREAM_END) return std::nullopt;
  } while (at < bytes.size());
  return text;
}

// liblz4, frame after frame; the input must end where a frame does.
Reading Lz4Reading(const std::string& bytes) {
  std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> context(
      nullptr, LZ4F_freeDecompressionContext);
  LZ4F_dctx* c = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&c, LZ4F_VERSION))) std::abort();
  context.reset(c);
  std::string text;
  std::vector<char> buf(1 << 16);
  size_t at = 0;
  size_t rc = 0;
  for (;;) {
    size_t in_size = bytes.size() - at;
    size_t out_size = buf.size();
    rc = LZ4F_decompress(c, buf.data(), &out_size, bytes.data() + at, &in_size, nullptr);
    if (LZ4F_isError(rc)) return std::nullopt;
    at += in_size;
    text.append(buf.data(), out_size);
    if (text.size() > kMaxText) return std::nullopt;
    // 0: a frame has ended and all its output has been given.
    if (at == bytes.size() && (rc == 0 || out_size == 0)) break;
  }
  if (rc != 0) return std::nullopt;  // a frame was left unfinished
  return text;
}

// libbz2, stream after stream.
Reading Bzip2Reading(const std::string& bytes) {
  std::string text;
  std::vector<char> buf(1 << 16);
  size_t at = 0;
  while (at < bytes.size()) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) std::abort();
    z.next_in = const_cast<char*>(bytes.data() + at);
    z.avail_in = static_cast<unsigned>(bytes.size() - at);
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      z.next_out = buf.data();
      z.avail_out = static_cast<unsigned>(buf.size());
      const unsigned in_before = z.avail_in;
      rc = BZ2_bzDecompress(&z);
      text.append(buf.data(), buf.size() - z.avail_out);
      if (rc == BZ_OK && z.avail_in == 0 && in_before == 0) break;  // cut short
      if (text.size() > kMaxText) rc = BZ_MEM_ERROR;
    }
    at = bytes.size() - z.avail_in;
    BZ2_bzDecompressEnd(&z);
    if (rc != BZ_STREAM_END) return std::nullopt;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Format format = uritally::testing::kFormats[in.ConsumeIntegralInRange<size_t>(
      0, std::size(uritally::testing::kFormats) - 1)];
  const int members = in.ConsumeIntegralInRange(1, 4);
  std::string bytes;
  for (int i = 0; i < members; ++i) {
    const uint64_t form = in.ConsumeIntegral<uint64_t>();
    const int level = in.ConsumeIntegralInRange(0, format == Format::kZstd   ? 5
                                                   : format == Format::kLzma ? 1
                                                                             : 3);
    const std::string text = in.ConsumeRandomLengthString(600);
    bytes += uritally::testing::CompressInForm(format, text, level, form);
  }
  // Damage of one kind, or none.
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 1:
      if (!bytes.empty()) {
        bytes[in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)] ^=
            static_cast<char>(in.ConsumeIntegralInRange(1, 255));
      }
      break;
    case 2:
      bytes.resize(in.ConsumeIntegralInRange<size_t>(0, bytes.size()));
      break;
    case 3:
      bytes += in.ConsumeRandomLengthString(16);
      break;
    default:
      break;
  }
  const size_t max_read = in.ConsumeIntegralInRange<size_t>(1, 70000);
  const size_t out_size = in.ConsumeIntegralInRange<size_t>(1, 70000);
  const uint64_t seed = in.ConsumeIntegral<uint64_t>();

  // Damage at the start may leave bytes that announce no format (or
  // another one): those are read as text, which is not the decoders' job.
  const uritally::Compression detected =
      uritally::DetectCompression(std::string_view(bytes).substr(0, uritally::kMagicBytes));
  const uritally::Compression expected[] = {
      uritally::Compression::kGzip,  uritally::Compression::kZstd, uritally::Compression::kXz,
      uritally::Compression::kBzip2, uritally::Compression::kLz4,  uritally::Compression::kLzma};
  if (detected != expected[static_cast<int>(format)]) return 0;

  bool over_limit = false;
  Reading reference;
  switch (format) {
    case Format::kGzip:
      reference = ZlibReading(bytes);
      break;
    case Format::kZstd:
      reference = ZstdReading(bytes);
      break;
    case Format::kXz:
      reference = LzmaReading(bytes, &over_limit);
      break;
    case Format::kBzip2:
      reference = Bzip2Reading(bytes);
      break;
    case Format::kLz4:
      reference = Lz4Reading(bytes);
      break;
    case Format::kLzma:
      reference = LzmaAloneReading(bytes);
      break;
  }
  if (over_limit) return 0;

  uritally::testing::StringSource source(bytes, seed, max_read);
  std::unique_ptr<uritally::Source> decoder = uritally::NewDecoder(detected, &source);
  std::string text;
  std::vector<char> buf(out_size);
  uritally::Status status;
  for (;;) {
    size_t got = 0;
    status = decoder->Read(buf.data(), buf.size(), &got);
    if (!status.ok() || got == 0) break;
    text.append(buf.data(), got);
    if (text.size() > kMaxText) return 0;
  }
  bool agree = reference ? status.ok() && text == *reference : !status.ok();
  // A .lzma header that gives the size, followed by an end marker all the
  // same: liblzma fails the stream when the marker is cut between reads.
  // The decoder may fail it where liblzma reads it whole, and must then
  // agree with liblzma reading it a byte at a time.
  if (!agree && format == Format::kLzma && reference && !status.ok()) {
    agree = !LzmaAloneReading(bytes, 1);
  }
  if (!agree) {
    std::fprintf(stderr,
                 "format %d: the library %s, the decoder %s (%zu bytes; reads of at most %zu)\n",
                 static_cast<int>(format),
                 reference ? ("gives " + std::to_string(reference->size()) + " bytes").c_str()
                           : "refuses the data",
                 status.ok() ? ("gives " + std::to_string(text.size()) + " bytes").c_str()
                             : status.message().c_str(),
                 bytes.size(), max_read);
    std::abort();
  }
  return 0;
}
