// SPDX-License-Identifier: Apache-2.0
// What the xz and .lzma decoders share: both run liblzma's lzma_code over
// the buffered input, under one memory limit, and read its answers alike.
#ifndef URITALLY_INPUT_DECODERS_LIBLZMA_DECODER_H_
#define URITALLY_INPUT_DECODERS_LIBLZMA_DECODER_H_

#include <lzma.h>

#include <cstdint>
#include <string_view>

#include "input/decoders/decoder.h"

namespace uritally {

/// A decoder over a liblzma stream that the subclass initialises (and sets
/// ready_ when that succeeded).
class LiblzmaDecoder : public Decoder {
 public:
  /// liblzma's own count, the dictionary of the stream begun included.
  uint64_t MemoryHeld() const override {
    return InputHeld() + (ready_ ? lzma_memusage(&stream_) : 0);
  }

 protected:
  /// Decoding takes about as much memory as the dictionary that a stream's
  /// header asks for: a dictionary of up to 128 MiB, and the decoder's own
  /// state. `xz -9` writes 64 MiB.
  static constexpr uint64_t kMemoryLimit = (128 + 1) << 20;

  LiblzmaDecoder(Source* inner, std::string_view format) : Decoder(inner, format) {}
  ~LiblzmaDecoder() override { lzma_end(&stream_); }
  LiblzmaDecoder(const LiblzmaDecoder&) = delete;
  LiblzmaDecoder& operator=(const LiblzmaDecoder&) = delete;

  /// Runs lzma_code once on the input buffered so far, into what stream_'s
  /// next_out and avail_out say; sets *stream_end when a stream ended.
  /// Fails for damaged or cut data, and for a stream above the limit.
  Status Code(bool* stream_end);

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};

}  // namespace uritally

#endif  // URITALLY_INPUT_DECODERS_LIBLZMA_DECODER_H_
