// SPDX-License-Identifier: Apache-2.0
#include "run/exit.h"

#include <unistd.h>

#include "common/out_of_memory.h"
#include "common/output.h"

namespace uritally {

// Two overloads turn a run's outcome into a message and an exit status. Results of the writes are
// discarded, so a message that cannot be written leaves the status unchanged.
int ExitStatus(const Status& status) {
  switch (status.code()) {
    case Status::kOk:
      return 0;
    case Status::kBrokenPipe:
      return 1;  // the reader left: nothing to tell
    case Status::kNotFound:
      (void)WriteAll(STDOUT_FILENO, status.message() + "\n");
      return 1;
    case Status::kInvalidArgument:
      (void)WriteAll(STDERR_FILENO, status.message() + "\n");
      return 2;
    case Status::kIoError:
    case Status::kOutOfMemory:
    case Status::kCorruption:
      break;
  }
  (void)WriteAll(STDERR_FILENO, status.message() + "\n");
  return 1;
}

// The newline goes out in its own write, since joining it to the text could need memory.
int ExitStatus(const std::bad_alloc& e) {
  (void)WriteAll(STDERR_FILENO, OutOfMemoryText(e));
  (void)WriteAll(STDERR_FILENO, "\n");
  return 1;
}

}  // namespace uritally
