#include "scan/parallel_scan.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "common/thread_start.h"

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

ScanOutcome ScanFileInParallel(int fd, uint64_t size, const ScanSettings& settings,
                               unsigned threads, std::atomic<uint64_t>* progress,
                               size_t buffer_size) {
  threads = std::max(1u, threads);
  const unsigned ranges = threads == 1 ? 1 : threads * kRangesPerThread;
  // A tally for each thread; the notes, the status and how far the reading
  // went for each range.
  std::vector<ScanOutcome> tallies(threads);
  std::vector<LineNotes> notes(ranges);
  std::vector<Status> statuses(ranges);
  std::vector<uint64_t> read_to(ranges);
  // The ranges are taken by whichever threads could be started and by the
  // calling thread, so the result does not depend on how many there are. A
  // failure to get memory stops the taking and is thrown again here once
  // every thread has ended.
  std::atomic<unsigned> next_range{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(threads);
  auto scan_ranges = [&](unsigned thread) {
    try {
      LineAnalyzer analyzer(settings, &tallies[thread].counts);
      for (unsigned i; !failed && (i = next_range++) < ranges;) {
        ScanRange range;
        range.begin = size * i / ranges;
        range.stop = i + 1 == ranges ? UINT64_MAX : size * (i + 1) / ranges;
        // Every range may be read past its end, to the end of its last line.
        RangeSource source(fd, range.begin > 0 ? range.begin - 1 : 0, size);
        source.CountProgress(progress, range.begin, std::min(range.stop, size));
        statuses[i] = ScanLines(source, analyzer, range, buffer_size);
        notes[i] = analyzer.TakeNotes();
        read_to[i] = source.offset();
      }
    } catch (...) {
      errors[thread] = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> workers(threads - 1);
  for (unsigned w = 0; w < workers.size(); ++w) {
    if (!StartThread(&workers[w], [&scan_ranges, w] { scan_ranges(w + 1); })) break;
  }
  scan_ranges(0);
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }

  ScanOutcome outcome = MergeOutcomes(tallies);
  // Range i's lines follow range i-1's in the file.
  for (const LineNotes& n : notes) outcome.notes.Append(n);
  for (const Status& status : statuses) {
    if (!status.ok()) {
      outcome.status = status;
      break;
    }
  }
  outcome.read_to = *std::max_element(read_to.begin(), read_to.end());
  return outcome;
}

}  // namespace uritally
