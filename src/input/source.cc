// SPDX-License-Identifier: Apache-2.0
#include "input/source.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/output.h"

namespace uritally {

Status FdSource::Read(char* buf, size_t n, size_t* got) {
  if (pending_pos_ < pending_.size()) {
    size_t take = std::min(n, pending_.size() - pending_pos_);
    std::memcpy(buf, pending_.data() + pending_pos_, take);
    pending_pos_ += take;
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_.shrink_to_fit();
      pending_pos_ = 0;
    }
    *got = take;
    return Status::Ok();
  }
  for (;;) {
    if (Status s; stop_fd_ >= 0 && !WaitForData(&s)) return s;
    ssize_t r = read(fd_, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      if (progress_ != nullptr) progress_->fetch_add(*got, std::memory_order_relaxed);
      return Status::Ok();
    }
    if (errno == EINTR) continue;
    // A descriptor opened without blocking (a FIFO, so that opening it
    // waited for no writer) is waited for here, where it is read.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s; stop_fd_ < 0 && !WaitForData(&s)) return s;
      continue;
    }
    return Status::IoError(SystemReason(errno));
  }
}

bool FdSource::WaitForData(Status* status) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // A FIFO that no writer has opened yet is not ready: it is waited for
    // as one whose writer is slow to write.
    if (poll(fds, stop_fd_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      *status = Status::IoError(SystemReason(errno));
      return false;
    }
    if (fds[1].revents != 0) {
      *status = Status::IoError("读取已中止");
      return false;
    }
    // Data, the writer's end, or an error that the read will tell.
    return true;
  }
}

Status RangeSource::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (offset_ >= end_) return Status::Ok();
  n = static_cast<size_t>(std::min<uint64_t>(n, end_ - offset_));
  for (;;) {
    ssize_t r = pread(fd_, buf, n, static_cast<off_t>(offset_));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(SystemReason(errno));
    }
    if (r == 0) {
      // Past the size at the start, the file has not grown as far as it
      // may be read on: it ends here. Before it, the file has shrunk.
      if (!reading_on_) return Status::IoError(kShrunkReason);
      end_ = offset_;
      return Status::Ok();
    }
    *got = static_cast<size_t>(r);
    if (progress_ != nullptr && offset_ < count_to_ && offset_ + *got > count_from_) {
      const uint64_t from = std::max(offset_, count_from_);
      const uint64_t to = std::min(offset_ + *got, count_to_);
      progress_->fetch_add(to - from, std::memory_order_relaxed);
    }
    offset_ += *got;
    return Status::Ok();
  }
}

bool RangeSource::ReadOn() {
  struct stat st {};
  if (reading_on_ || offset_ != end_ || fstat(fd_, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) <= end_) {
    return false;
  }
  reading_on_ = true;
  end_ = UINT64_MAX;
  return true;
}

void RangeSource::PutBack(size_t n) {
  // Bytes read on lie past the size that progress counts: none was counted.
  offset_ -= n;
  end_ = offset_;
}

}  // namespace uritally
