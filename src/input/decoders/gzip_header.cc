// SPDX-License-Identifier: Apache-2.0
#include "input/decoders/gzip_header.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

namespace uritally {
namespace {

// Parses a gzip header as a state machine that can stop after any byte. Consume takes what the
// current field can use, adds it to the running CRC, and once the field is complete checks it and
// lets Advance pick the next one. Progress lives in the members, so a later call resumes
// mid-field, and Reset must come before another member's header.
constexpr unsigned char kText = 0x01;
constexpr unsigned char kHeaderCrc = 0x02;
constexpr unsigned char kExtra = 0x04;
constexpr unsigned char kName = 0x08;
constexpr unsigned char kComment = 0x10;
constexpr unsigned char kReserved = 0xe0;

}  // namespace

// Enters the switch at the field just finished and falls through to the next announced one. With
// flags 0x0a, kFixed leads to kName, kName to kCrc, and kCrc to false.
bool GzipHeaderReader::Advance(Field field) {
  need_ = 0;
  value_ = 0;
  switch (field) {
    case Field::kFixed:
      if (flags_ & kExtra) {
        field_ = Field::kExtraLength;
        need_ = 2;
        return true;
      }
      [[fallthrough]];
    case Field::kExtraLength:
    case Field::kExtra:
      if (flags_ & kName) {
        field_ = Field::kName;
        return true;
      }
      [[fallthrough]];
    case Field::kName:
      if (flags_ & kComment) {
        field_ = Field::kComment;
        return true;
      }
      [[fallthrough]];
    case Field::kComment:
      if (flags_ & kHeaderCrc) {
        field_ = Field::kCrc;
        need_ = 2;
        return true;
      }
      [[fallthrough]];
    case Field::kCrc:
      break;
  }
  return false;
}

GzipHeaderReader::Result GzipHeaderReader::Consume(const unsigned char** next, size_t* avail) {
  while (*avail > 0) {
    const unsigned char* p = *next;
    size_t take = 0;
    bool field_done = false;
    switch (field_) {
      case Field::kFixed:
        take = std::min<size_t>(*avail, need_);
        // need_ counts down from 10, so after 4 bytes the next copy starts at offset 4.
        std::memcpy(fixed_ + (10 - need_), p, take);
        need_ -= static_cast<uint32_t>(take);
        field_done = need_ == 0;
        break;
      case Field::kExtraLength:
      case Field::kCrc:
        take = 1;
        // Low byte first: need_ is 2, then 1, giving shifts of 0 and 8, so 0x2c 0x01 makes 300.
        value_ |= static_cast<uint32_t>(*p) << (8 * (2 - need_));
        field_done = --need_ == 0;
        break;
      case Field::kExtra:
        take = std::min<size_t>(*avail, need_);
        need_ -= static_cast<uint32_t>(take);
        field_done = need_ == 0;
        break;
      case Field::kName:
      case Field::kComment:
        if (const void* zero = std::memchr(p, 0, *avail)) {
          // The terminating zero is taken too, so the CRC covers it.
          take = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
          field_done = true;
        } else {
          take = *avail;
        }
        break;
    }
    if (field_ != Field::kCrc) crc_ = crc32_gzip_refl(crc_, p, take);
    *next += take;
    *avail -= take;
    if (!field_done) continue;

    const Field done = field_;
    if (done == Field::kFixed) {
      // Two magic bytes, the method (8: deflate), and flags whose upper
      // three bits are reserved and must be clear.
      if (fixed_[0] != 0x1f || fixed_[1] != 0x8b || fixed_[2] != 8 || (fixed_[3] & kReserved)) {
        return Result::kCorrupt;
      }
      flags_ = fixed_[3] & static_cast<unsigned char>(~kText);
    } else if (done == Field::kExtraLength) {
      const uint32_t length = value_;
      // An empty extra field goes straight to Advance; waiting in kExtra would ask for another
      // byte even when the header is over.
      if (length > 0) {
        field_ = Field::kExtra;
        need_ = length;
        value_ = 0;
        continue;
      }
    } else if (done == Field::kCrc) {
      // The CRC's lower 16 bits.
      if (value_ != (crc_ & 0xffff)) return Result::kCorrupt;
    }
    if (!Advance(done)) return Result::kDone;
  }
  // A header that ends with a fixed-size field is done the moment its last
  // byte is taken, above; any other field still waits for bytes here.
  return Result::kNeedMore;
}

}  // namespace uritally
