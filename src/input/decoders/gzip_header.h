// SPDX-License-Identifier: Apache-2.0
// The header of a gzip member (RFC 1952), read a byte at a time, so that
// it may arrive in reads of any size: the fixed ten bytes, then, as its
// flags announce, an extra field, a name and a comment ended by a zero
// byte, and a CRC of the header's bytes.
#ifndef URITALLY_INPUT_DECODERS_GZIP_HEADER_H_
#define URITALLY_INPUT_DECODERS_GZIP_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace uritally {

class GzipHeaderReader {
 public:
  enum class Result {
    kNeedMore,  // every byte given was taken; the header goes on
    kDone,      // the header has ended; the bytes after it were not taken
    kCorrupt,   // not a gzip header, or one whose CRC does not match
  };

  /// Takes header bytes from [*next, *next + *avail), advancing both past
  /// the bytes it takes.
  Result Consume(const unsigned char** next, size_t* avail);

  /// Ready for the header of the next member.
  void Reset() { *this = GzipHeaderReader(); }

 private:
  enum class Field { kFixed, kExtraLength, kExtra, kName, kComment, kCrc };

  // Moves on to the first field that the flags announce after `field`, or
  // ends the header when none does.
  bool Advance(Field field);

  Field field_ = Field::kFixed;
  unsigned char flags_ = 0;
  uint32_t crc_ = 0;    // of the header's bytes before its own CRC
  uint32_t need_ = 10;  // bytes left of a fixed-size field
  uint32_t value_ = 0;  // the little-endian number that a field holds
  unsigned char fixed_[10] = {};
};

}  // namespace uritally

#endif  // URITALLY_INPUT_DECODERS_GZIP_HEADER_H_
