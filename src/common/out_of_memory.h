// SPDX-License-Identifier: Apache-2.0
// Running out of memory. An allocation that fails throws std::bad_alloc, as
// the standard containers require; where the size of the request is known,
// it throws OutOfMemory, which carries it. The boundaries of the analysis
// turn either into a Status that tells the user what ran out.
#ifndef URITALLY_COMMON_OUT_OF_MEMORY_H_
#define URITALLY_COMMON_OUT_OF_MEMORY_H_

#include <cstddef>
#include <new>

#include "common/status.h"

namespace uritally {

/// A failed request for `bytes` of memory.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(size_t bytes);
  size_t bytes() const { return bytes_; }
  /// The message for the user, which names the size.
  const char* what() const noexcept override { return text_; }

 private:
  size_t bytes_;
  char text_[96];  // built up front: no memory is to be had when it is read
};

/// The message for the user on `e`: the size asked for when `e` is an
/// OutOfMemory, the bare fact otherwise. Allocates nothing.
const char* OutOfMemoryText(const std::bad_alloc& e);

/// A Status of code kOutOfMemory whose message is OutOfMemoryText(e).
Status OutOfMemoryStatus(const std::bad_alloc& e);

}  // namespace uritally

#endif  // URITALLY_COMMON_OUT_OF_MEMORY_H_
