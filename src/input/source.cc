#include "input/source.h"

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
    ssize_t r = read(fd_, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      if (progress_ != nullptr) progress_->fetch_add(*got, std::memory_order_relaxed);
      return Status::Ok();
    }
    if (errno != EINTR) return Status::IoError(SystemReason(errno));
  }
}

Status RangeSource::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (offset_ >= end_) return Status::Ok();
  n = static_cast<size_t>(std::min<uint64_t>(n, end_ - offset_));
  for (;;) {
    ssize_t r = pread(fd_, buf, n, static_cast<off_t>(offset_));
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      offset_ += *got;
      if (r == 0) offset_ = end_;  // the file shrank: its end has come early
      if (progress_ != nullptr) progress_->fetch_add(*got, std::memory_order_relaxed);
      return Status::Ok();
    }
    if (errno != EINTR) return Status::IoError(SystemReason(errno));
  }
}

}  // namespace uritally
