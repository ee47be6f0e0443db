// gzip through ISA-L's inflate, which is several times as fast as zlib's.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>

#include "input/decoders/decoder.h"

namespace uritally {
namespace {

class GzipDecoder : public Decoder {
 public:
  explicit GzipDecoder(Source* inner) : Decoder(inner, "gzip"), state_(new inflate_state) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    inflate_state& z = *state_;
    z.next_out = reinterpret_cast<uint8_t*>(buf);
    z.avail_out = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
    while (z.avail_out > 0) {
      Status s = Refill();
      if (!s.ok()) return s;
      if (avail_in_ == 0 && input_ended_) {
        if (between_members_) break;  // a clean end after a whole member
        return Truncated();
      }
      if (between_members_) {
        // Zero bytes after a whole member are padding, which archiving
        // tools leave; anything else there must be another member.
        if (padding_ || *next_in_ == 0) {
          padding_ = true;
          while (avail_in_ > 0 && *next_in_ == 0) ++next_in_, --avail_in_;
          if (avail_in_ == 0) continue;
          return Corrupt();
        }
        isal_inflate_reset(&z);
        z.crc_flag = ISAL_GZIP;
        between_members_ = false;
      }
      z.next_in = const_cast<uint8_t*>(next_in_);
      z.avail_in = static_cast<uint32_t>(avail_in_);
      const uint32_t out_before = z.avail_out;
      const int rc = isal_inflate(&z);
      const bool moved = z.avail_in != avail_in_ || z.avail_out != out_before;
      next_in_ = z.next_in;
      avail_in_ = z.avail_in;
      if (rc != ISAL_DECOMP_OK) return Corrupt();
      if (z.block_state == ISAL_BLOCK_FINISH) {
        between_members_ = true;
      } else if (!moved && avail_in_ > 0) {
        return Corrupt();  // no progress with input at hand
      }
    }
    *got = static_cast<size_t>(z.next_out - reinterpret_cast<uint8_t*>(buf));
    return Status::Ok();
  }

 private:
  std::unique_ptr<inflate_state> state_;  // about 100 KiB
  bool between_members_ = false;          // a member has ended; none has begun
  bool padding_ = false;                  // zero bytes follow the last member
};

}  // namespace

std::unique_ptr<Source> NewGzipDecoder(Source* inner) {
  return std::make_unique<GzipDecoder>(inner);
}

}  // namespace uritally
