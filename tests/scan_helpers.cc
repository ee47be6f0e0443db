// SPDX-License-Identifier: Apache-2.0
#include "scan_helpers.h"

#include <utility>

namespace uritally::testing {
namespace {

// Scans the one log `log` as a run does, and gives its requests, notes,
// status and how far a regular file was read as one outcome.
ScanOutcome ScanOneLog(const LogToScan& log, const ScanSettings& settings, unsigned threads,
                       std::atomic<uint64_t>* progress, const PoolSizes& sizes) {
  // The list holds one log, so `logs[0]` below is its entry, while the counts belong to the run as
  // a whole and here equal that log's own.
  LogsOutcome logs = ScanLogs({log}, settings, threads, progress, sizes);
  ScanOutcome outcome;
  outcome.counts = std::move(logs.counts);
  outcome.notes = logs.logs[0].notes;
  outcome.status = logs.logs[0].status;
  outcome.read_to = logs.logs[0].read_to;
  return outcome;
}

}  // namespace

ScanOutcome ScanOnThisThread(Source& source, const ScanSettings& settings, size_t buffer_size) {
  LogToScan log;
  // `blocking` keeps its default here; only ScanStream sets it.
  log.stream = &source;
  PoolSizes sizes;
  sizes.buffer = buffer_size;
  return ScanOneLog(log, settings, 1, nullptr, sizes);
}

ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress,
                               size_t buffer_size) {
  LogToScan log;
  log.fd = fd;
  log.size = size;
  // The ranges follow from the same `threads` that is handed to the scan below, so the two must
  // change together.
  log.ranges = RangesFor(threads);
  PoolSizes sizes;
  sizes.buffer = buffer_size;
  return ScanOneLog(log, settings, threads, progress, sizes);
}

ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size) {
  // Returns before `chunk_size` is used: with no worker, the source is read through a buffer of
  // the default size.
  if (workers == 0) return ScanOnThisThread(source, settings);
  LogToScan log;
  log.stream = &source;
  // Marks the log as one that may wait for its writer, which gives its reading a thread besides
  // the `workers` that analyse.
  log.blocking = true;
  PoolSizes sizes;
  sizes.chunk = chunk_size;
  return ScanOneLog(log, settings, workers, nullptr, sizes);
}

}  // namespace uritally::testing
