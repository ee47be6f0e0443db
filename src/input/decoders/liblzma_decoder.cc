// SPDX-License-Identifier: Apache-2.0
#include "input/decoders/liblzma_decoder.h"

#include <new>

#include "common/out_of_memory.h"

namespace uritally {

// Hands the buffered input to liblzma, records how much it used, and turns its return code into a
// Status. A stream's end is a success, and bytes after it stay buffered.
Status LiblzmaDecoder::Code(bool* stream_end) {
  *stream_end = false;
  stream_.next_in = next_in_;
  stream_.avail_in = avail_in_;
  const lzma_ret rc = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
  next_in_ = stream_.next_in;
  avail_in_ = stream_.avail_in;
  switch (rc) {
    case LZMA_OK:
      return Status::Ok();
    case LZMA_STREAM_END:
      *stream_end = true;
      return Status::Ok();
    case LZMA_BUF_ERROR:
      return Truncated();  // no progress is possible: the input ended too soon
    case LZMA_MEM_ERROR:
      return OutOfMemoryStatus(std::bad_alloc());
    case LZMA_MEMLIMIT_ERROR:
      return TooMuchMemory(lzma_memusage(&stream_), kMemoryLimit, "xz -dc");
    default:
      // A data error once all input is used up counts as a cut stream, not damage.
      return input_ended_ && avail_in_ == 0 && rc == LZMA_DATA_ERROR ? Truncated() : Corrupt();
  }
}

}  // namespace uritally
