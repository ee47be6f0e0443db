// SPDX-License-Identifier: Apache-2.0
// xz through liblzma, which reads concatenated streams and the padding
// between them when asked to. A stream that needs more than the limit is
// refused with what it needs, as a zstd frame is whose window is above
// 128 MiB.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <new>

#include "common/out_of_memory.h"
#include "input/decoders/liblzma_decoder.h"

namespace uritally {
namespace {

class XzDecoder : public LiblzmaDecoder {
 public:
  explicit XzDecoder(Source* inner) : LiblzmaDecoder(inner, "xz") {
    ready_ = lzma_stream_decoder(&stream_, kMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!ready_) return OutOfMemoryStatus(std::bad_alloc());
    stream_.next_out = reinterpret_cast<uint8_t*>(buf);
    stream_.avail_out = n;
    while (stream_.avail_out > 0 && !ended_) {
      Status s = Refill();
      if (!s.ok()) return s;
      bool stream_end = false;
      s = Code(&stream_end);
      if (!s.ok()) return s;
      ended_ = stream_end;
    }
    *got = n - stream_.avail_out;
    return Status::Ok();
  }

 private:
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> NewXzDecoder(Source* inner) { return std::make_unique<XzDecoder>(inner); }

}  // namespace uritally
