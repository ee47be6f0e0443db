// xz through liblzma, which reads concatenated streams and the padding
// between them when asked to.
//
// Decoding takes about as much memory as the dictionary that a stream's
// header asks for. `xz -9` writes a 64 MiB dictionary; a stream that needs
// more than a dictionary of 128 MiB and the decoder's own state is refused
// with what it needs, as a zstd frame is whose window is above 128 MiB.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <new>

#include "common/out_of_memory.h"
#include "input/decoders/decoder.h"

namespace uritally {
namespace {

constexpr uint64_t kMemoryLimit = (128 + 1) << 20;

class XzDecoder : public Decoder {
 public:
  explicit XzDecoder(Source* inner) : Decoder(inner, "xz") {
    ready_ = lzma_stream_decoder(&stream_, kMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
  }
  ~XzDecoder() override { lzma_end(&stream_); }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!ready_) return OutOfMemoryStatus(std::bad_alloc());
    stream_.next_out = reinterpret_cast<uint8_t*>(buf);
    stream_.avail_out = n;
    while (stream_.avail_out > 0 && !ended_) {
      Status s = Refill();
      if (!s.ok()) return s;
      stream_.next_in = next_in_;
      stream_.avail_in = avail_in_;
      const lzma_ret rc = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
      next_in_ = stream_.next_in;
      avail_in_ = stream_.avail_in;
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
      } else if (rc == LZMA_BUF_ERROR) {
        return Truncated();  // no progress is possible: the input ended too soon
      } else if (rc == LZMA_MEM_ERROR) {
        return OutOfMemoryStatus(std::bad_alloc());
      } else if (rc == LZMA_MEMLIMIT_ERROR) {
        return TooMuchMemory(lzma_memusage(&stream_), kMemoryLimit, "xz -dc");
      } else if (rc != LZMA_OK) {
        return input_ended_ && avail_in_ == 0 && rc == LZMA_DATA_ERROR ? Truncated() : Corrupt();
      }
    }
    *got = n - stream_.avail_out;
    return Status::Ok();
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> NewXzDecoder(Source* inner) { return std::make_unique<XzDecoder>(inner); }

}  // namespace uritally
