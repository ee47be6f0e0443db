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

/// Where the output on a file descriptor begins, so that a text that fails
/// partway can be taken back whole: a reader must never take the first part
/// of a report for all of it. Only a regular file can be cut back; on a pipe
/// or a terminal the mark does nothing.
class OutputMark {
 public:
  /// Notes the length that the file open on `fd` has before the next byte
  /// goes to it: its offset, or its size when it is open for appending.
  explicit OutputMark(int fd);

  /// Cuts the file back to the length noted, and returns `failure`, the
  /// reason the text could not be written; its message gains a note when
  /// the file cannot be cut back.
  Status Undo(Status failure) const;

 private:
  int fd_;
  off_t length_ = -1;  // -1: not a regular file, nothing to cut back
};

/// The system's reason for `errnum`, as strerror gives it.
std::string SystemReason(int errnum);

}  // namespace uritally

#endif  // URITALLY_COMMON_OUTPUT_H_
