// SPDX-License-Identifier: Apache-2.0
// gzip through ISA-L's inflate, which is several times as fast as zlib's.
// Each member's header is read here, a byte at a time where need be, and
// ISA-L is given the deflate data and the trailer, whose CRC and length it
// checks: its own header reading fails on a header that arrives in pieces.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>

#include "input/decoders/decoder.h"
#include "input/decoders/gzip_header.h"

namespace uritally {
namespace {

class GzipDecoder : public Decoder {
 public:
  explicit GzipDecoder(Source* inner) : Decoder(inner, "gzip"), state_(new inflate_state) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    inflate_state& z = *state_;
    z.next_out = reinterpret_cast<uint8_t*>(buf);
    z.avail_out = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
    while (z.avail_out > 0) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (avail_in_ == 0 && input_ended_) {
        if (part_ == Part::kBetweenMembers) break;  // a clean end after a whole member
        return Truncated();
      }
      if (part_ == Part::kBetweenMembers) {
        // Zero bytes after a whole member are padding, which archiving
        // tools leave; anything else there must be another member.
        if (padding_ || *next_in_ == 0) {
          padding_ = true;
          while (avail_in_ > 0 && *next_in_ == 0) ++next_in_, --avail_in_;
          if (avail_in_ == 0) continue;
          return Corrupt();
        }
        header_.Reset();
        part_ = Part::kHeader;
      }
      if (part_ == Part::kHeader) {
        switch (header_.Consume(&next_in_, &avail_in_)) {
          case GzipHeaderReader::Result::kNeedMore:
            continue;
          case GzipHeaderReader::Result::kCorrupt:
            return Corrupt();
          case GzipHeaderReader::Result::kDone: {
            // Initialising clears the output's place, which stays where it was.
            uint8_t* const next_out = z.next_out;
            const uint32_t avail_out = z.avail_out;
            isal_inflate_init(&z);
            z.crc_flag = ISAL_GZIP_NO_HDR_VER;
            z.next_out = next_out;
            z.avail_out = avail_out;
            part_ = Part::kBody;
            continue;
          }
        }
      }
      z.next_in = const_cast<uint8_t*>(next_in_);
      z.avail_in = static_cast<uint32_t>(std::min<size_t>(avail_in_, 1u << 30));
      const uint32_t in_before = z.avail_in;
      const uint32_t out_before = z.avail_out;
      const int rc = isal_inflate(&z);
      const bool moved = z.avail_in != in_before || z.avail_out != out_before;
      next_in_ = z.next_in;
      avail_in_ -= in_before - z.avail_in;
      if (rc != ISAL_DECOMP_OK) return Corrupt();
      if (z.block_state == ISAL_BLOCK_FINISH) {
        part_ = Part::kBetweenMembers;
      } else if (!moved && avail_in_ > 0) {
        return Corrupt();  // no progress with input at hand
      }
    }
    *got = static_cast<size_t>(z.next_out - reinterpret_cast<uint8_t*>(buf));
    return Status::Ok();
  }

  // ISA-L's state holds the window of 32 KiB.
  uint64_t MemoryHeld() const override { return InputHeld() + sizeof(inflate_state); }

 private:
  // Where the next compressed byte belongs. The input starts with a header:
  // its first bytes were seen to be gzip's magic number.
  enum class Part { kHeader, kBody, kBetweenMembers };

  std::unique_ptr<inflate_state> state_;  // about 100 KiB
  GzipHeaderReader header_;
  Part part_ = Part::kHeader;
  bool padding_ = false;  // zero bytes follow the last member
};

}  // namespace

std::unique_ptr<Source> NewGzipDecoder(Source* inner) {
  return std::make_unique<GzipDecoder>(inner);
}

}  // namespace uritally
