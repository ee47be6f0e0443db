// SPDX-License-Identifier: Apache-2.0
#include "input/decoders/decoder.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace uritally {
// Maps a detected compression to the source that decodes it, and holds the input handling that the
// decoders share. Formats that cannot be read still get a source, one that refuses, so null is
// left for data that needs no decoding. The gzip and lz4 decoders call Refill before each step,
// take bytes from next_in_, and treat input_ended_ with nothing left as the end.
std::unique_ptr<Source> NewDecoder(Compression compression, Source* inner) {
  switch (compression) {
    case Compression::kNone:
      return nullptr;
    case Compression::kGzip:
      return NewGzipDecoder(inner);
    case Compression::kZstd:
      return NewZstdDecoder(inner);
    case Compression::kXz:
      return NewXzDecoder(inner);
    case Compression::kBzip2:
      return NewBzip2Decoder(inner);
    case Compression::kLz4:
      return NewLz4Decoder(inner);
    case Compression::kLzma:
      return NewLzmaDecoder(inner);
    case Compression::kLzip:
    case Compression::kCompress:
    case Compression::kPack:
    case Compression::kLzh:
    case Compression::kLz4Legacy:
    case Compression::kLzop:
    case Compression::kZip:
    case Compression::k7z:
    case Compression::kRar:
      return NewRefusal(compression);
  }
  return nullptr;
}

Decoder::Decoder(Source* inner, std::string_view format)
    : inner_(inner), input_(new unsigned char[kInputSize]), format_(format) {}

Status Decoder::TooMuchMemory(uint64_t needed, uint64_t limit, const std::string& command) const {
  // In whole mebibytes, rounded up: the need is never understated.
  const auto mib = [](uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
  // A need one byte above 129 MiB reads as 130 against a limit of 129.
  return Status::Corruption(format_ + " 数据解压需要 " + mib(needed) + " MiB 内存，超过上限 " +
                            mib(limit) + " MiB，请先用 " + command + " 解压后经 -f - 读入");
}

Status Decoder::Refill() {
  // Unused bytes must be consumed first, since a read overwrites the buffer from its start.
  if (avail_in_ > 0 || input_ended_) return Status::Ok();
  size_t got = 0;
  Status s = inner_->Read(reinterpret_cast<char*>(input_.get()), kInputSize, &got);
  if (!s.ok()) return s;
  if (got == 0) input_ended_ = true;
  next_in_ = input_.get();
  avail_in_ = got;
  return Status::Ok();
}

}  // namespace uritally
