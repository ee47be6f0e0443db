#include "common/output.h"

#include <fcntl.h>
#include <sys/stat.h>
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

OutputMark::OutputMark(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A descriptor that cannot be written to takes nothing to cut back: with
  // standard output closed, fd 1 may be a file opened for reading.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
  // Appending writes at the end whatever the offset says.
  length_ = (flags & O_APPEND) != 0 ? st.st_size : lseek(fd, 0, SEEK_CUR);
}

Status OutputMark::Undo(Status failure) const {
  if (length_ < 0) return failure;
  if (ftruncate(fd_, length_) != 0) {
    return Status::IoError(failure.message() + "（已写出的部分无法删去：" + SystemReason(errno) +
                           "）");
  }
  (void)lseek(fd_, length_, SEEK_SET);
  return failure;
}

std::string SystemReason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace uritally
