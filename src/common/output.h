// Writing whole texts to a file descriptor.
#ifndef URITALLY_COMMON_OUTPUT_H_
#define URITALLY_COMMON_OUTPUT_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace uritally {

/// Writes all of `data` to `fd`, resuming after short writes and signals.
/// A reader that went away gives Status::BrokenPipe(); any other failure an
/// IoError whose message is the system's reason.
Status WriteAll(int fd, std::string_view data);

/// The system's reason for `errnum`, as strerror gives it.
std::string SystemReason(int errnum);

}  // namespace uritally

#endif  // URITALLY_COMMON_OUTPUT_H_
