#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace uritally {
namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void OccupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // The lowest free descriptor is `fd` itself, the lower ones being taken.
    const int placeholder = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != fd) {
      (void)dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

bool StandardDescriptorWasClosed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

}  // namespace uritally
