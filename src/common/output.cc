// SPDX-License-Identifier: Apache-2.0
#include "common/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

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

void WriteBestEffort(int fd, std::string_view data) {
  // SIGPIPE is held back on this thread while it writes, and one that the
  // write raised is taken off before it is let through again.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) != 0) return;
  const bool broken = WriteAll(fd, data).code() == Status::kBrokenPipe;
  if (broken && sigismember(&before, SIGPIPE) == 0) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

OutputMark::OutputMark(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A descriptor that cannot be written to takes nothing to cut back: with
  // standard output closed, fd 1 may be a file opened for reading.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
  // Appending writes at the end whatever the offset says.
  start_ = (flags & O_APPEND) != 0 ? st.st_size : lseek(fd, 0, SEEK_CUR);
  size_ = st.st_size;
}

Status OutputMark::Undo(Status failure) const {
  if (start_ < 0) return failure;
  const off_t reached = lseek(fd_, 0, SEEK_CUR);
  // Never shorter than it was: opened with 1<>, the file was written over
  // from its offset on, and its bytes past the text stay.
  if (ftruncate(fd_, std::max(start_, size_)) != 0) {
    return Status::IoError(failure.message() + "（已写出的部分无法删去：" + SystemReason(errno) +
                           "）");
  }
  (void)lseek(fd_, start_, SEEK_SET);
  const off_t overwritten = std::min(reached, size_) - start_;
  if (overwritten > 0) {
    return Status::IoError(failure.message() + "（文件中原有的 " + std::to_string(overwritten) +
                           " 字节已被覆盖，无法恢复）");
  }
  return failure;
}

std::string SystemReason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace uritally
