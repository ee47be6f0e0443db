/*
 * Hands a stream to the log pool as its only log, marked as one whose reads may wait, or scans it
 * on the calling thread without workers.
 */
#include "scan/stream_scan.h"

#include <utility>

#include "scan/log_pool.h"
#include "scan/parallel_scan.h"

namespace uritally {

ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size) {
  if (workers == 0) return ScanOnThisThread(source, settings);
  LogToScan log;
  log.stream = &source;
  log.blocking = true;
  PoolSizes sizes;
  sizes.chunk = chunk_size;
  return ScanOneLog(log, settings, workers, nullptr, sizes);
}

}  // namespace uritally
