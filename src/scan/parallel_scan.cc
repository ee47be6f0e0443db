#include "scan/parallel_scan.h"

#include <utility>

#include "scan/log_pool.h"

namespace uritally {

ScanOutcome ScanOnThisThread(Source& source, const ScanSettings& settings, size_t buffer_size) {
  ScanOutcome outcome;
  LineAnalyzer analyzer(settings, &outcome.counts);
  outcome.status = ScanLines(source, analyzer, ScanRange{}, buffer_size);
  outcome.notes = analyzer.TakeNotes();
  return outcome;
}

// The file is cut into more ranges than there are threads, taken in turn by
// whichever thread is free. A thread that is slowed down, by other work on
// the machine or by lines that cost more, leaves more ranges to the others,
// so all end close together.
constexpr unsigned kRangesPerThread = 16;

unsigned RangesFor(unsigned threads) { return threads <= 1 ? 1 : threads * kRangesPerThread; }

ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress,
                               size_t buffer_size) {
  LogToScan log;
  log.fd = fd;
  log.size = size;
  log.ranges = RangesFor(threads);
  PoolSizes sizes;
  sizes.buffer = buffer_size;
  return ScanOneLog(log, settings, threads, progress, sizes);
}

}  // namespace uritally
