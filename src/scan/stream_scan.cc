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
  LogsOutcome logs = ScanLogs({log}, settings, workers, nullptr, sizes);
  ScanOutcome outcome;
  outcome.counts = std::move(logs.counts);
  outcome.notes = logs.logs[0].notes;
  outcome.status = logs.logs[0].status;
  return outcome;
}

}  // namespace uritally
