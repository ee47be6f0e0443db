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
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  int fd_;
  std::atomic<uint64_t>* progress_;
  std::string pending_;
  size_t pending_pos_ = 0;
};

/// Reads the bytes [begin, end) of a regular file with positioned reads, so
/// that several threads can share one descriptor. A file that shrinks
/// meanwhile simply ends early.
class RangeSource : public Source {
 public:
  RangeSource(int fd, uint64_t begin, uint64_t end, std::atomic<uint64_t>* progress = nullptr)
      : fd_(fd), offset_(begin), end_(end), progress_(progress) {}
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  int fd_;
  uint64_t offset_;
  uint64_t end_;
  std::atomic<uint64_t>* progress_;
};

}  // namespace uritally

#endif  // URITALLY_INPUT_SOURCE_H_
