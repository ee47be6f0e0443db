// SPDX-License-Identifier: Apache-2.0
// ProgressLine: a self-erasing line on a terminal that tells how far a long
// scan has come. It shows nothing unless its descriptor is a terminal and
// the scan has run for about a second, so that scripts see only the report.
#ifndef URITALLY_RUN_PROGRESS_H_
#define URITALLY_RUN_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace uritally {

class ProgressLine {
 public:
  /// Watches `bytes_read` grow towards `total` (0 when unknown) and shows
  /// it on `fd` when that is a terminal, and a thread for it can be had.
  ProgressLine(int fd, const std::atomic<uint64_t>* bytes_read, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Stops the updates and erases the line, if one was shown. Idempotent.
  void Stop();

  /// The text of the line after `seconds` with `done` of `total` bytes read.
  static std::string Text(uint64_t done, uint64_t total, double seconds);

 private:
  void Run();
  void Show(bool* shown);

  const int fd_;
  const std::atomic<uint64_t>* bytes_read_;
  const uint64_t total_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace uritally

#endif  // URITALLY_RUN_PROGRESS_H_
