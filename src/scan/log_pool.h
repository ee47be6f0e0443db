// SPDX-License-Identifier: Apache-2.0
// Scanning the logs of a run: the scan's one entry, ScanLogs, which reads
// every log, whatever it is, on one set of threads.
//
// The work of all the logs is cut into tasks, taken by whichever thread is
// free: a range of a regular plain file; one step of a stream's decoder,
// which fills a chunk of whole lines; the analysis of a chunk made ready.
// A decoder is held by one thread at a time, so that the compressed logs of
// a rotation decompress side by side while the threads left analyse.
// Memory is bounded by the number of threads, whatever the number and size
// of the logs: a few chunks in flight per thread, and one chunk carried
// over per stream being decoded; a new stream's decoder starts beside
// others only while they hold little memory (scan/decoder_budget.h).
#ifndef URITALLY_SCAN_LOG_POOL_H_
#define URITALLY_SCAN_LOG_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/line_analyzer.h"
#include "analysis/tally.h"
#include "input/source.h"
#include "scan/line_scanner.h"
#include "scan/scan_outcome.h"

namespace uritally {

/// The size of one chunk of a stream: large enough that a thread seldom
/// waits for the next, small enough that the chunk is still in the shared
/// cache when a thread analyses it.
inline constexpr size_t kStreamChunkSize = 512 * 1024;

/// The number of ranges a regular file is cut into for `threads` threads.
unsigned RangesFor(unsigned threads);

/// One log to scan: either the first `size` bytes of the regular file `fd`,
/// read by offset in `ranges` ranges, or a stream read from its start.
struct LogToScan {
  int fd = -1;  ///< a regular file, when `stream` is null
  uint64_t size = 0;
  unsigned ranges = 1;

  Source* stream = nullptr;
  /// The stream's reads may wait for a writer (a pipe, a terminal): it is
  /// read on a thread of its own, so that a read that waits stalls no
  /// other log.
  bool blocking = false;
  /// For a stream that may wait: an eventfd that the scan writes to when it
  /// gives the log up (another log failed, or memory ran out), so that a
  /// read waiting for a writer returns (FdSource::StopWhenReadable). -1 for
  /// none.
  int stop_fd = -1;
};

/// What the scan of one log yields besides its requests.
struct LogScan {
  LineNotes notes;       ///< with line numbers counted from the log's first line
  Status status;         ///< a read failure
  uint64_t read_to = 0;  ///< for a regular file: the offset past the last byte used
  /// A stream on a thread of its own, given up unfinished when another log
  /// failed: its notes cover only what was read.
  bool given_up = false;
};

struct LogsOutcome {
  Counts counts;              ///< the requests of every log together
  std::vector<LogScan> logs;  ///< in the order of the logs given
};

struct PoolSizes {
  size_t chunk = kStreamChunkSize;  ///< the bytes of a stream's chunk
  size_t buffer = kScanBufferSize;  ///< the buffer of a range's scan
};

/// Scans `logs` on `threads` threads, the calling one among them, and
/// counts each byte read from a regular file's range in `progress`. The
/// result is the same as one thread's that scans the logs one after
/// another, notes included, also when fewer threads can be started. A
/// failure in a log ends that log and leaves the requests counted of no
/// use; every other log is still read to its end, so that every log that
/// fails has its status, except the streams that may wait. Such a stream
/// is read on a thread of its own, whatever `threads` is; when another log
/// fails, it is given up at once if still being read (through its
/// `stop_fd`), and its log is not told as failed. With one thread and no
/// stream that may wait, the logs are scanned one after another on the
/// calling thread.
/// Throws std::bad_alloc
/// when memory runs out, on any thread, after all have ended.
LogsOutcome ScanLogs(const std::vector<LogToScan>& logs, const ScanSettings& settings,
                     unsigned threads, std::atomic<uint64_t>* progress = nullptr,
                     const PoolSizes& sizes = {});

}  // namespace uritally

#endif  // URITALLY_SCAN_LOG_POOL_H_
