// SPDX-License-Identifier: Apache-2.0
// lz4's frame format through liblz4's frame decoder, which reads frames
// that follow one another, passes over skippable frames, and checks the
// content size and the checksums that a frame's header announces. A block
// is at most 4 MiB, so no frame needs much memory.
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>
#include <lz4frame_static.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/out_of_memory.h"
#include "input/decoders/decoder.h"

namespace uritally {
namespace {

class Lz4Decoder : public Decoder {
 public:
  explicit Lz4Decoder(Source* inner) : Decoder(inner, "lz4") {
    LZ4F_dctx* context = nullptr;
    if (!LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
      context_.reset(context);
    }
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (context_ == nullptr) return OutOfMemoryStatus(std::bad_alloc());
    size_t out = 0;
    while (out < n) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (avail_in_ == 0 && input_ended_) {
        if (frame_done_) break;
        return Truncated();
      }
      size_t in_size = avail_in_;
      size_t out_size = n - out;
      const size_t rc =
          LZ4F_decompress(context_.get(), buf + out, &out_size, next_in_, &in_size, nullptr);
      if (frame_head_.size() < kBlockDescriptorEnd) {
        frame_head_.append(reinterpret_cast<const char*>(next_in_),
                           std::min(in_size, kBlockDescriptorEnd - frame_head_.size()));
        NoteBlockSize();
      }
      next_in_ += in_size;
      avail_in_ -= in_size;
      out += out_size;
      if (LZ4F_isError(rc)) {
        if (LZ4F_getErrorCode(rc) == LZ4F_ERROR_allocation_failed) {
          return OutOfMemoryStatus(std::bad_alloc());
        }
        return Corrupt();
      }
      // 0: a frame has ended and all of its output has been delivered; the
      // context is ready for the next one.
      frame_done_ = rc == 0;
      if (frame_done_) frame_head_.clear();
      if (in_size == 0 && out_size == 0 && avail_in_ > 0) return Corrupt();  // no progress
    }
    *got = out;
    return Status::Ok();
  }

  // The context's buffers: a block of input and one of output with room
  // for the history that linked blocks refer to, as large as the largest
  // block size of the frames begun (liblz4 keeps them from frame to frame).
  uint64_t MemoryHeld() const override {
    return InputHeld() + (block_size_ > 0 ? 2 * block_size_ + (128 << 10) : 0);
  }

 private:
  // The end of a frame's block descriptor: magic number, flags, descriptor.
  static constexpr size_t kBlockDescriptorEnd = 6;

  // Takes the block size from the frame's header, once its magic number,
  // flags and block descriptor have been read. A skippable frame has none.
  void NoteBlockSize() {
    if (frame_head_.size() < kBlockDescriptorEnd) return;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(frame_head_[i]); };
    if (byte(0) != 0x04 || byte(1) != 0x22 || byte(2) != 0x4d || byte(3) != 0x18) return;
    // Bits 4 to 6 of the descriptor: 4 for 64 KiB, each step four times more.
    const unsigned id = (byte(5) >> 4) & 7;
    if (id >= 4) block_size_ = std::max(block_size_, uint64_t{64 << 10} << (2 * (id - 4)));
  }

  struct Free {
    void operator()(LZ4F_dctx* c) const { LZ4F_freeDecompressionContext(c); }
  };
  std::unique_ptr<LZ4F_dctx, Free> context_;
  bool frame_done_ = true;   // no frame has begun, or the last one has ended
  std::string frame_head_;   // the current frame's first bytes, up to its block descriptor
  uint64_t block_size_ = 0;  // the largest of the frames begun
};

}  // namespace

std::unique_ptr<Source> NewLz4Decoder(Source* inner) { return std::make_unique<Lz4Decoder>(inner); }

}  // namespace uritally
