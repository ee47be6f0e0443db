// ProgressLine: a self-erasing line on a terminal that tells how far a long
// scan has come. It shows nothing unless its descriptor is a terminal and
// the scan has run for about a second.
#ifndef URITALLY_ANALYSIS_PROGRESS_H_
#define URITALLY_ANALYSIS_PROGRESS_H_

#include <atomic>
#include <cstdint>

namespace uritally {

class ProgressLine {
 public:
  /// Watches `bytes_read` grow towards `total` (0 when unknown) and shows
  /// it on `fd` when that is a terminal.
  ProgressLine(int fd, const std::atomic<uint64_t>* bytes_read, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Stops the updates and erases the line. Idempotent.
  void Stop();

 private:
  int fd_;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_PROGRESS_H_
