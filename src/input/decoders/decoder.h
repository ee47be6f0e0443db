// SPDX-License-Identifier: Apache-2.0
// Decoders: Sources that deliver the decompressed content of the compressed
// stream that another Source delivers. Each format has its own file; they
// share the buffering of their input and the way they report faults.
//
// A decoder reads every stream, member or frame of its format that follows
// the first, to the input's end. Damaged data fails with "<format> 数据损坏",
// data that ends inside a stream with "<format> 数据不完整", a stream that
// needs more memory than the limit with how much it needs.
//
// Formats that are recognised but not read (archives, and compressors
// without a library here) get a decoder that fails at once, naming the
// format and the command that decompresses it.
#ifndef URITALLY_INPUT_DECODERS_DECODER_H_
#define URITALLY_INPUT_DECODERS_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/compression.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

/// A decoder for `compression` over `inner`, which must outlive it; null
/// for kNone.
std::unique_ptr<Source> NewDecoder(Compression compression, Source* inner);

/// What the format decoders have in common: the compressed input, read
/// from the inner source into a buffer of their own.
class Decoder : public Source {
 protected:
  Decoder(Source* inner, std::string_view format);

  /// Reads more compressed input when all of it has been used. Sets
  /// input_ended_ once the inner source has ended.
  Status Refill();
  Status Corrupt() const { return Status::Corruption(format_ + " 数据损坏"); }
  Status Truncated() const { return Status::Corruption(format_ + " 数据不完整"); }
  /// A stream that needs `needed` bytes of memory, over `limit`; `command`
  /// decompresses it without a limit.
  Status TooMuchMemory(uint64_t needed, uint64_t limit, const std::string& command) const;

  /// The memory of the compressed input's buffer.
  uint64_t InputHeld() const { return input_ != nullptr ? kInputSize : 0; }

  static constexpr size_t kInputSize = 256 * 1024;
  Source* inner_;
  std::unique_ptr<unsigned char[]> input_;
  const unsigned char* next_in_ = nullptr;  // the compressed bytes not yet used
  size_t avail_in_ = 0;
  bool input_ended_ = false;

 private:
  std::string format_;
};

std::unique_ptr<Source> NewGzipDecoder(Source* inner);
std::unique_ptr<Source> NewZstdDecoder(Source* inner);
std::unique_ptr<Source> NewXzDecoder(Source* inner);
std::unique_ptr<Source> NewBzip2Decoder(Source* inner);
std::unique_ptr<Source> NewLz4Decoder(Source* inner);
std::unique_ptr<Source> NewLzmaDecoder(Source* inner);
/// A source that fails at its first read with the refusal of `compression`,
/// one of the formats that are recognised and not read.
std::unique_ptr<Source> NewRefusal(Compression compression);

}  // namespace uritally

#endif  // URITALLY_INPUT_DECODERS_DECODER_H_
