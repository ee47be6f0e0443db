// SPDX-License-Identifier: Apache-2.0
// Sources of log bytes: a file descriptor read to its end and a byte range
// of a regular file. Decoders of compressed data are Sources too
// (input/decoders).
#ifndef URITALLY_INPUT_SOURCE_H_
#define URITALLY_INPUT_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"

namespace uritally {

class Source {
 public:
  virtual ~Source() = default;
  /// Reads up to `n` bytes into `buf` and stores their count in *got; 0
  /// means the input has ended. A failure returns an IoError whose message
  /// is the reason; the source is then not read again.
  virtual Status Read(char* buf, size_t n, size_t* got) = 0;

  /// Called when the source has ended and its reader wants more. A source
  /// that ended at the size a file had at the start, while the file has
  /// grown since, goes on to deliver what follows, to the file's end as it
  /// is then, and returns true. Others return false: for them the input has
  /// truly ended there.
  virtual bool ReadOn() { return false; }

  /// After ReadOn returned true: the last `n` bytes delivered are not used.
  /// The source ends before them, and reports them as not read.
  virtual void PutBack(size_t n) {}

  /// The bytes of memory that the source holds for its reading: for a
  /// decoder, its state and window (as its library tells them, once a
  /// read has begun a stream) and its input buffer. Read between reads, by
  /// the thread that reads the source.
  virtual uint64_t MemoryHeld() const { return 0; }
};

/// Reads a file descriptor (a pipe, standard input, any file) from where it
/// stands to its end. Bytes already taken from it to look at its start can
/// be handed back with `Unread`, to be delivered first. `progress`, when not
/// null, is advanced by every byte read from the descriptor.
class FdSource : public Source {
 public:
  explicit FdSource(int fd, std::atomic<uint64_t>* progress = nullptr)
      : fd_(fd), progress_(progress) {}
  void Unread(std::string bytes) { pending_ = std::move(bytes); }
  /// Reads watch `stop_fd` too: once it is readable, a read that waits
  /// for the descriptor returns at once with a failure, as do the reads
  /// after it. The run uses this to give up a pipe or a terminal that it
  /// no longer needs, whose writer may never write or end.
  void StopWhenReadable(int stop_fd) { stop_fd_ = stop_fd; }
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  // Waits until the descriptor can be read or the stop is given; false
  // for the stop, or a failure to wait, in *status.
  bool WaitForData(Status* status);

  int fd_;
  int stop_fd_ = -1;
  std::atomic<uint64_t>* progress_;
  std::string pending_;
  size_t pending_pos_ = 0;
};

/// Why a regular file's reading failed when the file became shorter than
/// it was at the start of the run.
inline constexpr char kShrunkReason[] =
    "日志在读取时被截短（可能是 copytruncate 轮转），请在轮转之后重新运行";

/// Reads the bytes [begin, end) of a regular file with positioned reads, so
/// that several threads can share one descriptor. `end` is the file's size
/// at the start: a file that ends before it has been cut short meanwhile,
/// and the read fails with kShrunkReason. When the file has grown past
/// `end`, ReadOn lets it go on past `end`, to the file's end.
class RangeSource : public Source {
 public:
  RangeSource(int fd, uint64_t begin, uint64_t end) : fd_(fd), offset_(begin), end_(end) {}
  Status Read(char* buf, size_t n, size_t* got) override;
  bool ReadOn() override;
  void PutBack(size_t n) override;

  /// Adds to *progress the bytes read that lie in [from, to), so that
  /// sources over overlapping ranges can count every byte of a file once.
  void CountProgress(std::atomic<uint64_t>* progress, uint64_t from, uint64_t to) {
    progress_ = progress;
    count_from_ = from;
    count_to_ = to;
  }

  /// The offset of the next byte to read: past the last byte delivered.
  uint64_t offset() const { return offset_; }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t end_;
  bool reading_on_ = false;  // past the original end
  std::atomic<uint64_t>* progress_ = nullptr;
  uint64_t count_from_ = 0;
  uint64_t count_to_ = 0;
};

}  // namespace uritally

#endif  // URITALLY_INPUT_SOURCE_H_
