// SPDX-License-Identifier: Apache-2.0
// zstd through libzstd's streaming decoder, which reads concatenated frames
// (and skips skippable ones) on its own. It refuses a frame whose window is
// above its default limit, 128 MiB (`zstd --long=28` and above, or
// `--ultra -22` on a large input); the refusal says what the frame needs.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/out_of_memory.h"
#include "input/decoders/decoder.h"

namespace uritally {
namespace {

// The longest frame header: magic number, descriptor, window, dictionary
// and content size.
constexpr size_t kFrameHeaderMost = 4 + 1 + 1 + 4 + 8;

class ZstdDecoder : public Decoder {
 public:
  explicit ZstdDecoder(Source* inner) : Decoder(inner, "zstd"), stream_(ZSTD_createDStream()) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (stream_ == nullptr) return OutOfMemoryStatus(std::bad_alloc());
    ZSTD_outBuffer out{buf, n, 0};
    while (out.pos < out.size) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (avail_in_ == 0 && input_ended_ && frame_done_) break;
      ZSTD_inBuffer in{next_in_, avail_in_, 0};
      const size_t out_before = out.pos;
      const size_t rc = ZSTD_decompressStream(stream_.get(), &out, &in);
      const size_t head = std::min(in.pos, kFrameHeaderMost - frame_head_.size());
      frame_head_.append(reinterpret_cast<const char*>(next_in_), head);
      frame_out_ += out.pos - out_before;
      next_in_ += in.pos;
      avail_in_ -= in.pos;
      if (ZSTD_isError(rc)) {
        if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) {
          return OutOfMemoryStatus(std::bad_alloc());
        }
        if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
          return WindowTooLarge();
        }
        return Corrupt();
      }
      // 0: a frame has ended and all of its output has been delivered.
      frame_done_ = rc == 0;
      if (frame_done_) {
        // libzstd checks a frame's size against its header only when the
        // last block holds data; a header whose size is damaged must fail
        // whatever the blocks and the sizes of the reads.
        const unsigned long long size =
            ZSTD_getFrameContentSize(frame_head_.data(), frame_head_.size());
        if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR &&
            size != frame_out_) {
          return Corrupt();
        }
        frame_head_.clear();
        frame_out_ = 0;
      }
      if (input_ended_ && avail_in_ == 0 && !frame_done_ && out.pos == out_before) {
        return Truncated();
      }
    }
    *got = out.pos;
    return Status::Ok();
  }

  // The stream's state, its window and its buffers, from the first frame
  // begun on.
  uint64_t MemoryHeld() const override {
    return InputHeld() + (stream_ != nullptr ? ZSTD_sizeof_DStream(stream_.get()) : 0);
  }

 private:
  // The refusal of a frame whose window is above the limit, from the frame
  // header: the bytes of it taken so far and those that follow.
  Status WindowTooLarge() const {
    std::string head = frame_head_;
    head.append(reinterpret_cast<const char*>(next_in_), std::min(avail_in_, kFrameHeaderMost));
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, head.data(), head.size()) != 0) return Corrupt();
    const uint64_t mib = (header.windowSize + (1 << 20) - 1) >> 20;
    return TooMuchMemory(header.windowSize, uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT,
                         "zstd -dc --memory=" + std::to_string(mib) + "MiB");
  }

  struct Free {
    void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
  };
  std::unique_ptr<ZSTD_DStream, Free> stream_;
  bool frame_done_ = false;
  std::string frame_head_;  // the current frame's first bytes, as many as a header may take
  uint64_t frame_out_ = 0;  // the bytes that the current frame has given
};

}  // namespace

std::unique_ptr<Source> NewZstdDecoder(Source* inner) {
  return std::make_unique<ZstdDecoder>(inner);
}

}  // namespace uritally
