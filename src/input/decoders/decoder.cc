#include "input/decoders/decoder.h"

#include <cstring>

namespace uritally {
namespace {

bool StartsWith(std::string_view head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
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
  return Compression::kNone;
}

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
  }
  return nullptr;
}

Decoder::Decoder(Source* inner, std::string_view format)
    : inner_(inner), input_(new unsigned char[kInputSize]), format_(format) {}

Status Decoder::Refill() {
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
