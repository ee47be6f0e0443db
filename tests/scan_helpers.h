// SPDX-License-Identifier: Apache-2.0
// Ways of scanning one input for the tests and the fuzz targets, each a
// single log handed to ScanLogs, the scan's one entry: a source on the
// calling thread, a regular file by ranges on several threads, a stream
// read on a thread of its own.
#ifndef URITALLY_TESTS_SCAN_HELPERS_H_
#define URITALLY_TESTS_SCAN_HELPERS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "analysis/line_analyzer.h"
#include "input/source.h"
#include "scan/line_scanner.h"
#include "scan/log_pool.h"
#include "scan/scan_outcome.h"

namespace uritally::testing {

/// Scans `source` to its end on the calling thread, as a run with one
/// thread scans a log that does not wait for a writer.
ScanOutcome ScanOnThisThread(Source& source, const ScanSettings& settings,
                             size_t buffer_size = kScanBufferSize);

/// Scans the first `size` bytes of the regular file `fd` on `threads`
/// threads, cut into as many ranges as a run cuts it into; `progress`
/// counts each of the `size` bytes once.
ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress = nullptr,
                               size_t buffer_size = kScanBufferSize);

/// Reads `source` to its end on a thread of its own and analyses it on
/// `workers` threads, in chunks of `chunk_size` bytes. With no worker, the
/// calling thread reads and analyses alone.
ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size = kStreamChunkSize);

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_SCAN_HELPERS_H_
