// The legacy .lzma format through liblzma's decoder of it. A .lzma stream
// has no end of its own for liblzma to go past: when bytes follow one, they
// are read as the next stream, as `cat a.lzma b.lzma` joins them.
//
// The dictionary that a stream's header asks for is allocated whole. The
// limit is that of xz streams.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <new>

#include "common/out_of_memory.h"
#include "input/decoders/decoder.h"

namespace uritally {
namespace {

constexpr uint64_t kMemoryLimit = (128 + 1) << 20;

class LzmaDecoder : public Decoder {
 public:
  explicit LzmaDecoder(Source* inner) : Decoder(inner, "lzma") { Start(); }
  ~LzmaDecoder() override { lzma_end(&stream_); }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!ready_) return OutOfMemoryStatus(std::bad_alloc());
    stream_.next_out = reinterpret_cast<uint8_t*>(buf);
    stream_.avail_out = n;
    while (stream_.avail_out > 0) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (between_streams_) {
        if (avail_in_ == 0 && input_ended_) break;
        // More bytes follow a whole stream: they must be another stream.
        uint8_t* const next_out = stream_.next_out;
        const size_t avail_out = stream_.avail_out;
        if (!Start()) return OutOfMemoryStatus(std::bad_alloc());
        stream_.next_out = next_out;
        stream_.avail_out = avail_out;
        between_streams_ = false;
      }
      stream_.next_in = next_in_;
      stream_.avail_in = avail_in_;
      const lzma_ret rc = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
      next_in_ = stream_.next_in;
      avail_in_ = stream_.avail_in;
      if (rc == LZMA_STREAM_END) {
        between_streams_ = true;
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
  bool Start() {
    // lzma_alone_decoder reuses the state of the stream before.
    ready_ = lzma_alone_decoder(&stream_, kMemoryLimit) == LZMA_OK;
    return ready_;
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool between_streams_ = false;  // a stream has ended; none has begun
};

}  // namespace

std::unique_ptr<Source> NewLzmaDecoder(Source* inner) {
  return std::make_unique<LzmaDecoder>(inner);
}

}  // namespace uritally
