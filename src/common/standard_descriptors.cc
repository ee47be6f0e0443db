// SPDX-License-Identifier: Apache-2.0
#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace uritally {
namespace {

bool closed_at_start[3] = {false, false, false};
// The placeholders that are files of their own, by device and inode.
bool placeholder_known[3] = {false, false, false};
dev_t placeholder_device[3] = {};
ino_t placeholder_inode[3] = {};

// A new empty file of this process's own, open with `flags`, on a
// descriptor above 2; -1 when the system makes none.
int OwnEmptyFile(int flags) {
  const int memfd = memfd_create("uritally-closed", MFD_CLOEXEC);
  if (memfd < 0) return -1;
  // Reopened through /proc, to be open one way only.
  const int fd = open(("/proc/self/fd/" + std::to_string(memfd)).c_str(), flags | O_CLOEXEC);
  close(memfd);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return high;
}

}  // namespace

void OccupyStandardDescriptors() {
  // Every closed one is taken first, so that the files opened to fill
  // them land above 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // The lowest free descriptor is `fd` itself, the lower ones being taken.
    (void)open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (!closed_at_start[fd]) continue;
    const int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    int placeholder = OwnEmptyFile(flags);
    const bool own = placeholder >= 0;
    if (!own) placeholder = open("/dev/null", flags | O_CLOEXEC);
    if (placeholder < 0) continue;
    (void)dup2(placeholder, fd);
    close(placeholder);
    struct stat st {};
    if (own && fstat(fd, &st) == 0) {
      placeholder_known[fd] = true;
      placeholder_device[fd] = st.st_dev;
      placeholder_inode[fd] = st.st_ino;
    }
  }
}

bool StandardDescriptorWasClosed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

int ClosedStandardDescriptorOf(const struct stat& st) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (placeholder_known[fd] && placeholder_device[fd] == st.st_dev &&
        placeholder_inode[fd] == st.st_ino) {
      return fd;
    }
  }
  return -1;
}

}  // namespace uritally
