// SPDX-License-Identifier: Apache-2.0
// bzip2 through libbz2. Streams that follow one another, as `cat a.bz2
// b.bz2` joins them, are read one after another.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/out_of_memory.h"
#include "input/decoders/decoder.h"

namespace uritally {
namespace {

class Bzip2Decoder : public Decoder {
 public:
  explicit Bzip2Decoder(Source* inner) : Decoder(inner, "bzip2") { Start(); }
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!ready_) return OutOfMemoryStatus(std::bad_alloc());
    stream_.next_out = buf;
    stream_.avail_out = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    const unsigned out_size = stream_.avail_out;
    while (stream_.avail_out > 0) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (avail_in_ == 0 && input_ended_ && between_streams_) break;
      if (between_streams_) {
        // More bytes follow a whole stream: they must be another stream.
        BZ2_bzDecompressEnd(&stream_);
        ready_ = false;
        char* const next_out = stream_.next_out;
        const unsigned avail_out = stream_.avail_out;
        if (!Start()) return OutOfMemoryStatus(std::bad_alloc());
        stream_.next_out = next_out;
        stream_.avail_out = avail_out;
        between_streams_ = false;
      }
      stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next_in_));
      stream_.avail_in = static_cast<unsigned>(std::min<size_t>(avail_in_, 1u << 30));
      const unsigned in_before = stream_.avail_in;
      const unsigned out_before = stream_.avail_out;
      const int rc = BZ2_bzDecompress(&stream_);
      const size_t used = in_before - stream_.avail_in;
      head_.append(reinterpret_cast<const char*>(next_in_),
                   std::min(used, kHeaderSize - head_.size()));
      next_in_ += used;
      avail_in_ -= in_before - stream_.avail_in;
      if (rc == BZ_STREAM_END) {
        between_streams_ = true;
      } else if (rc == BZ_MEM_ERROR) {
        return OutOfMemoryStatus(std::bad_alloc());
      } else if (rc != BZ_OK) {
        return Corrupt();
      } else if (input_ended_ && avail_in_ == 0 && stream_.avail_out == out_before) {
        return Truncated();
      }
    }
    *got = out_size - stream_.avail_out;
    return Status::Ok();
  }

  // libbz2's manual gives what decompressing takes: 100 kB and four bytes
  // for each byte of the block size, which the digit of a stream's header
  // gives in hundreds of kB (900 kB for `bzip2 -9`, the default).
  uint64_t MemoryHeld() const override {
    uint64_t held = InputHeld() + 100'000;
    if (head_.size() == kHeaderSize && head_[3] >= '1' && head_[3] <= '9') {
      held += uint64_t{4} * 100'000 * static_cast<uint64_t>(head_[3] - '0');
    }
    return held;
  }

 private:
  // A stream's header: "BZh" and the digit of its block size.
  static constexpr size_t kHeaderSize = 4;

  bool Start() {
    stream_ = bz_stream{};
    head_.clear();
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ready_;
  }

  bz_stream stream_{};
  bool ready_ = false;
  bool between_streams_ = false;  // a stream has ended; none has begun
  std::string head_;              // the current stream's first bytes, up to its header's size
};

}  // namespace

std::unique_ptr<Source> NewBzip2Decoder(Source* inner) {
  return std::make_unique<Bzip2Decoder>(inner);
}

}  // namespace uritally
