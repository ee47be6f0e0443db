// SPDX-License-Identifier: Apache-2.0
// Writing whole texts to a file descriptor.
#ifndef URITALLY_COMMON_OUTPUT_H_
#define URITALLY_COMMON_OUTPUT_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/status.h"

namespace uritally {

/// Writes all of `data` to `fd`, resuming after short writes and signals.
/// A reader that went away gives Status::BrokenPipe(); any other failure an
/// IoError whose message is the system's reason.
Status WriteAll(int fd, std::string_view data);

/// Writes `data` to `fd` as WriteAll does, for a text that may be lost
/// without harm: a reader that went away neither ends the process with
/// SIGPIPE nor is told.
void WriteBestEffort(int fd, std::string_view data);

/// Where the output on a file descriptor begins, so that a text that fails
/// partway can be taken back whole: a reader must never take the first part
/// of a report for all of it. Only a regular file can be cut back; on a pipe
/// or a terminal the mark does nothing.
class OutputMark {
 public:
  /// Notes where the next byte written to `fd` goes (its offset, or the
  /// end of the file when it is open for appending) and the file's size.
  explicit OutputMark(int fd);

  /// Cuts the file back to where the text began, but never below the size
  /// it had when the mark was made, and returns `failure`, the reason the
  /// text could not be written; its message gains a note when the file
  /// cannot be cut back, or when the text was written over bytes the file
  /// held, which are lost.
  Status Undo(Status failure) const;

 private:
  int fd_;
  off_t start_ = -1;  // -1: not a regular file, nothing to cut back
  off_t size_ = 0;
};

/// The system's reason for `errnum`, as strerror gives it.
std::string SystemReason(int errnum);

}  // namespace uritally

#endif  // URITALLY_COMMON_OUTPUT_H_
