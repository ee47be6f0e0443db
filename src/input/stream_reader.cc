// SPDX-License-Identifier: Apache-2.0
#include "input/stream_reader.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>

#include "input/sniff.h"

namespace uritally {
namespace {

// The size asked of a pipe that the log comes through: the most that an
// unprivileged process may set by default.
constexpr int kPipeSize = 1 << 20;

}  // namespace

LogStream::LogStream(int fd, bool owns_fd, bool fifo, std::optional<Compression> known,
                     std::atomic<uint64_t>* bytes_read)
    : raw_(std::make_unique<FdSource>(fd, bytes_read)),
      fd_(fd),
      owns_fd_(owns_fd),
      known_(known.has_value()) {
  // A larger pipe lets the writer run further ahead, so that the reader
  // takes a mebibyte per read rather than 64 KiB, with fewer switches
  // between the two. Where the system refuses, the pipe stays as it was.
  if (fifo) (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
  if (known_) decoder_ = NewDecoder(*known, raw_.get());
}

LogStream::~LogStream() {
  Release();
  if (stop_fd_ >= 0) close(stop_fd_);
}

int LogStream::MakeStoppable() {
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  stop_fd_ = fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (stop_fd_ != fd) close(fd);
  if (stop_fd_ >= 0) raw_->StopWhenReadable(stop_fd_);
  return stop_fd_;
}

Status LogStream::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (raw_ == nullptr) return Status::Ok();  // ended, and released
  if (!known_) {
    std::string head;
    if (Status s = PeekHead(*raw_, &head); !s.ok()) {
      Release();
      return s;
    }
    decoder_ = NewDecoder(DetectCompression(head), raw_.get());
    known_ = true;
  }
  Status s = decoder_ != nullptr ? decoder_->Read(buf, n, got) : raw_->Read(buf, n, got);
  if (!s.ok() || *got == 0) Release();
  return s;
}

void LogStream::Release() {
  decoder_.reset();
  raw_.reset();
  if (owns_fd_) close(fd_);
  owns_fd_ = false;
}

}  // namespace uritally
