#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uritally {

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return Status::BrokenPipe();
      return Status::IoError(SystemReason(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

std::string SystemReason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace uritally
