// SPDX-License-Identifier: Apache-2.0
// A log read as a stream, through the decoder of its compression, that
// lets go of what it holds as soon as it ends.
#ifndef URITALLY_INPUT_STREAM_READER_H_
#define URITALLY_INPUT_STREAM_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/status.h"
#include "input/decoders/decoder.h"
#include "input/source.h"

namespace uritally {

/// A log read as a stream, from where its descriptor stands, counting the
/// bytes it reads in `bytes_read`, through the decoder of its compression.
/// A stream whose compression is not known ahead (anything but a regular
/// file) tells it by its first bytes, read at the first read: on the thread
/// that reads the log, so that a pipe slow to start holds up no other log.
/// With `owns_fd` the stream closes the descriptor; it lets go of its
/// decoder (whose window may take tens of mebibytes) and its descriptor as
/// soon as it has ended or failed: the memory of a run over many compressed
/// logs is that of the few being read, not of them all.
class LogStream : public Source {
 public:
  /// `fifo`: the descriptor is a pipe, whose size is raised. `known`: the
  /// compression, when it was told ahead.
  LogStream(int fd, bool owns_fd, bool fifo, std::optional<Compression> known,
            std::atomic<uint64_t>* bytes_read);
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream() override;

  /// An eventfd that, once written to, makes a read that waits for the
  /// log's writer return; -1 when the system gives none, and the read then
  /// waits for its writer. It never takes the place of a closed standard
  /// descriptor, which is the log itself when standard input is named and
  /// closed.
  int MakeStoppable();

  Status Read(char* buf, size_t n, size_t* got) override;
  /// The decoder's memory; 0 for a plain log, and once released.
  uint64_t MemoryHeld() const override { return decoder_ != nullptr ? decoder_->MemoryHeld() : 0; }

 private:
  // Frees the decoder and the read buffers, and closes the descriptor
  // when the stream owns it.
  void Release();

  std::unique_ptr<FdSource> raw_;  // null once released
  int fd_;
  bool owns_fd_;
  bool known_;  // whether the compression is known
  std::unique_ptr<Source> decoder_;
  int stop_fd_ = -1;
};

}  // namespace uritally

#endif  // URITALLY_INPUT_STREAM_READER_H_
