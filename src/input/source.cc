#include "input/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/out_of_memory.h"
#include "common/output.h"

namespace uritally {
namespace {

constexpr size_t kGzipInputSize = 256 * 1024;

}  // namespace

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
    if (r < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(SystemReason(errno));
    }
    if (r == 0) {
      // The file shrank, or no line feed has come yet: its end has come early.
      if (!reading_on_) offset_ = end_;
      end_ = offset_;
      return Status::Ok();
    }
    *got = static_cast<size_t>(r);
    if (reading_on_) {
      // Only the rest of the line: up to its line feed, which ends the source.
      if (const void* lf = memchr(buf, '\n', *got)) {
        *got = static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1;
        end_ = offset_ + *got;
      }
    }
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

GzipSource::GzipSource(Source* inner) : inner_(inner), input_(new char[kGzipInputSize]) {}

GzipSource::~GzipSource() {
  if (initialized_) inflateEnd(&stream_);
}

Status GzipSource::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (!initialized_) {
    // 16 + 15: a gzip wrapper around a deflate stream with a 32 KiB window.
    const int rc = inflateInit2(&stream_, 16 + MAX_WBITS);
    if (rc == Z_MEM_ERROR) return OutOfMemoryStatus(std::bad_alloc());
    if (rc != Z_OK) return Status::IoError("无法初始化 gzip 解压");
    initialized_ = true;
  }
  stream_.next_out = reinterpret_cast<Bytef*>(buf);
  stream_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0 && !inner_ended_) {
      size_t filled = 0;
      Status s = inner_->Read(input_.get(), kGzipInputSize, &filled);
      if (!s.ok()) return s;
      if (filled == 0) {
        inner_ended_ = true;
      } else {
        stream_.next_in = reinterpret_cast<Bytef*>(input_.get());
        stream_.avail_in = static_cast<uInt>(filled);
      }
    }
    if (stream_.avail_in == 0 && inner_ended_) {
      if (member_ended_) break;  // a clean end after a whole member
      return Status::IoError("gzip 数据不完整");
    }
    if (member_ended_) {
      // Zero bytes after a whole member are padding, which archiving tools
      // leave; anything else there must be another member.
      if (padding_ || *stream_.next_in == 0) {
        padding_ = true;
        while (stream_.avail_in > 0 && *stream_.next_in == 0) {
          ++stream_.next_in;
          --stream_.avail_in;
        }
        if (stream_.avail_in == 0) continue;
        return Status::IoError("gzip 数据损坏");
      }
      inflateReset(&stream_);
      member_ended_ = false;
    }
    int rc = inflate(&stream_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      member_ended_ = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress was possible: more input is needed, and the loop reads it.
      if (stream_.avail_in != 0) return Status::IoError("gzip 数据损坏");
    } else if (rc == Z_MEM_ERROR) {
      return OutOfMemoryStatus(std::bad_alloc());
    } else if (rc != Z_OK) {
      return Status::IoError("gzip 数据损坏");
    }
  }
  *got = static_cast<size_t>(stream_.next_out - reinterpret_cast<Bytef*>(buf));
  return Status::Ok();
}

}  // namespace uritally
