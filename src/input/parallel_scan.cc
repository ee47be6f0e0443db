#include "input/parallel_scan.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace uritally {

ScanOutcome ScanOnThisThread(Source& source, const ScanSettings& settings, size_t buffer_size) {
  ScanOutcome outcome;
  LineAnalyzer analyzer(settings, &outcome.counts);
  outcome.status = ScanLines(source, analyzer, ScanRange{}, buffer_size);
  outcome.short_lines = analyzer.short_lines();
  return outcome;
}

ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress,
                               size_t buffer_size) {
  threads = std::max(1u, threads);
  std::vector<ScanOutcome> parts(threads);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      ScanRange range;
      range.begin = size * i / threads;
      range.stop = i + 1 == threads ? UINT64_MAX : size * (i + 1) / threads;
      // Every thread may read past its range, to the end of its last line.
      RangeSource source(fd, range.begin > 0 ? range.begin - 1 : 0, size, progress);
      LineAnalyzer analyzer(settings, &parts[i].counts);
      parts[i].status = ScanLines(source, analyzer, range, buffer_size);
      parts[i].short_lines = analyzer.short_lines();
    });
  }
  for (std::thread& worker : workers) worker.join();

  // Merge into the largest tally, so that the fewest entries are looked up.
  auto largest = std::max_element(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    return a.counts.size() < b.counts.size();
  });
  ScanOutcome outcome = std::move(*largest);
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it == largest) continue;
    outcome.counts.Merge(std::move(it->counts));
    outcome.short_lines += it->short_lines;
    if (outcome.status.ok() && !it->status.ok()) outcome.status = it->status;
  }
  return outcome;
}

}  // namespace uritally
