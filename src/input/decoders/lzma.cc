// SPDX-License-Identifier: Apache-2.0
// The legacy .lzma format through liblzma's decoder of it. A .lzma stream
// has no end of its own for liblzma to go past: when bytes follow one, they
// are read as the next stream, as `cat a.lzma b.lzma` joins them.
//
// The dictionary that a stream's header asks for is allocated whole, under
// the limit of xz streams.
//
// The tools write the size unknown and an end marker. A header that gives
// the size may be followed by an end marker all the same; liblzma reads
// such a stream when the marker comes to it in one piece, and fails it
// when the marker is cut between two reads: how the reads fall then
// decides between the log read and the log refused as damaged.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/out_of_memory.h"
#include "input/decoders/liblzma_decoder.h"

namespace uritally {
namespace {

class LzmaDecoder : public LiblzmaDecoder {
 public:
  explicit LzmaDecoder(Source* inner) : LiblzmaDecoder(inner, "lzma") { Start(); }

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
        later_stream_ = true;
        header_.clear();
      }
      bool stream_end = false;
      const uint8_t* const in = next_in_;
      s = Code(&stream_end);
      if (header_.size() < kMagicBytes) {
        header_.append(
            reinterpret_cast<const char*>(in),
            std::min<size_t>(kMagicBytes - header_.size(), static_cast<size_t>(next_in_ - in)));
      }
      // Bytes after a stream that do not begin as a .lzma header does are
      // trailing data, whatever liblzma makes of them (a huge dictionary,
      // say): damage, or another log glued to this one.
      if (!s.ok() && later_stream_ && DetectCompression(header_) != Compression::kLzma) {
        return Corrupt();
      }
      if (!s.ok()) return s;
      between_streams_ = stream_end;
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

  bool between_streams_ = false;  // a stream has ended; none has begun
  bool later_stream_ = false;     // the stream begun is not the first
  std::string header_;            // the first bytes of the stream begun
};

}  // namespace

std::unique_ptr<Source> NewLzmaDecoder(Source* inner) {
  return std::make_unique<LzmaDecoder>(inner);
}

}  // namespace uritally
