// Scanning a regular file with several threads at once.
#ifndef URITALLY_SCAN_PARALLEL_SCAN_H_
#define URITALLY_SCAN_PARALLEL_SCAN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/line_analyzer.h"
#include "input/source.h"
#include "scan/line_scanner.h"
#include "scan/scan_outcome.h"

namespace uritally {

/// The number of ranges a regular file is cut into for `threads` threads.
unsigned RangesFor(unsigned threads);

/// Scans `source` to its end on the calling thread.
ScanOutcome ScanOnThisThread(Source& source, const ScanSettings& settings,
                             size_t buffer_size = kScanBufferSize);

/// Scans the first `size` bytes of the regular file `fd` on `threads`
/// threads at once: the file is cut into equal ranges, several for each
/// thread, and a thread takes the lines that begin in a range, then the next
/// range left; the threads' tallies are merged. The result is the same as
/// one thread's, also when fewer threads can be started. A line that the
/// file's growth since `size` was taken has cut is read on to its line
/// feed, or left out. `progress` counts each of the `size` bytes once.
/// Throws std::bad_alloc when memory runs out, on any thread, after all
/// have ended.
ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress = nullptr,
                               size_t buffer_size = kScanBufferSize);

}  // namespace uritally

#endif  // URITALLY_SCAN_PARALLEL_SCAN_H_
