#include "scan/log_pool.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/large_alloc.h"
#include "common/thread_start.h"
#include "scan/chunk.h"
#include "scan/decoder_budget.h"
#include "scan/scan_outcome.h"

namespace uritally {
namespace {

// Chunks made ready and not yet analysed, per thread: enough that a thread
// that decodes seldom waits for one that analyses, and the other way round.
constexpr size_t kChunksPerThread = 3;

constexpr size_t kNone = ~size_t{0};

// Under a limit on the address space, the tallies of all the threads
// together reserve at most this fraction of what it leaves free at the
// start; the rest is for the thread stacks, the chunks, the decoders, the
// indexes and the ranking.
constexpr size_t kAddressSpaceShares = 2;

// Scans the range `index` of `ranges` of the regular file of `log`.
// Every range may be read past its end, to the end of its last line.
Status ScanRangeOf(const LogToScan& log, unsigned index, std::atomic<uint64_t>* progress,
                   size_t buffer_size, LineAnalyzer& analyzer, uint64_t* read_to) {
  ScanRange range;
  range.begin = log.size * index / log.ranges;
  range.stop = index + 1 == log.ranges ? UINT64_MAX : log.size * (index + 1) / log.ranges;
  RangeSource source(log.fd, range.begin > 0 ? range.begin - 1 : 0, log.size);
  source.CountProgress(progress, range.begin, std::min(range.stop, log.size));
  Status s = ScanLines(source, analyzer, range, buffer_size);
  *read_to = source.offset();
  return s;
}

// The logs one after another on this thread, as a single thread reads them.
LogsOutcome ScanInTurn(const std::vector<LogToScan>& logs, const ScanSettings& settings,
                       std::atomic<uint64_t>* progress, size_t buffer_size) {
  LogsOutcome outcome;
  outcome.logs.resize(logs.size());
  LineAnalyzer analyzer(settings, &outcome.counts);
  for (size_t i = 0; i < logs.size(); ++i) {
    LogScan& scan = outcome.logs[i];
    if (logs[i].stream != nullptr) {
      scan.status = ScanLines(*logs[i].stream, analyzer, ScanRange{}, buffer_size);
    } else {
      LogToScan whole = logs[i];
      whole.ranges = 1;
      scan.status = ScanRangeOf(whole, 0, progress, buffer_size, analyzer, &scan.read_to);
    }
    scan.notes = analyzer.TakeNotes();
    if (!scan.status.ok()) break;
  }
  return outcome;
}

// The shared state of a scan on several threads. Everything but the
// tallies and the chunks' bytes is guarded by `mu_`.
class Pool {
 public:
  Pool(const std::vector<LogToScan>& logs, const ScanSettings& settings, unsigned threads,
       std::atomic<uint64_t>* progress, const PoolSizes& sizes)
      : settings_(settings),
        progress_(progress),
        sizes_(sizes),
        threads_(threads),
        max_ready_(kChunksPerThread * threads),
        logs_(logs.size()),
        errors_(threads),
        owned_(threads, kNone),
        decoder_of_(threads, kNone) {
    // The tallies share the address space that a limit leaves, so that
    // none takes the room that the others and the rest of the run need: a
    // tally that fills its part goes on in a new one.
    const size_t left = AddressSpaceLeft();
    tallies_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      if (left == SIZE_MAX) {
        tallies_.emplace_back();
      } else {
        tallies_.emplace_back(left / (kAddressSpaceShares * threads));
      }
    }
    for (size_t i = 0; i < logs.size(); ++i) {
      Log& log = logs_[i];
      log.in = &logs[i];
      if (log.in->stream != nullptr) continue;
      log.range_notes.resize(log.in->ranges);
      log.range_status.resize(log.in->ranges);
      log.range_read_to.resize(log.in->ranges);
      for (unsigned r = 0; r < log.in->ranges; ++r) ranges_.push_back({i, r});
    }
  }

  LogsOutcome Run();

 private:
  struct Log {
    const LogToScan* in = nullptr;
    // A regular file's ranges.
    std::vector<LineNotes> range_notes;
    std::vector<Status> range_status;
    std::vector<uint64_t> range_read_to;
    // A stream's decoding, and its chunks made ready.
    bool reader = false;    // read on a thread of its own
    bool given_up = false;  // a reader stopped because another log failed
    bool decoding = false;  // a thread holds the decoder
    bool started = false;
    bool ended = false;  // no more chunks will come
    bool mid_line = false;
    Chunk* pending = nullptr;  // the next chunk, with the line carried over
    uint64_t next_number = 0;
    std::deque<Chunk*> ready;
    size_t owner = kNone;         // the thread in the middle of a long line
    bool stepped = false;         // the decoder has finished a step
    uint64_t decoder_memory = 0;  // what the decoder held after its last step
    std::vector<LineNotes> chunk_notes;
    Status status;
  };
  struct RangeTask {
    size_t log;
    unsigned index;
  };
  enum class Kind { kWait, kDone, kRange, kDecode, kAnalyze };
  struct Task {
    Kind kind = Kind::kWait;
    size_t log = 0;
    unsigned range = 0;
    Chunk* chunk = nullptr;
    Chunk* next = nullptr;
  };

  void Work(size_t thread);
  void Read(size_t log);
  Task Pick(size_t thread, LineAnalyzer& analyzer);
  RunningDecoders Running() const;
  bool TakeReady(size_t thread, size_t log, Task* task);
  Task StartDecoding(size_t log);
  void Decode(Task& task, std::unique_lock<std::mutex>& lock);
  void EndDecoding(Task& task, const Status& status, bool ended);
  void Fail(size_t log);
  void StopStreams(size_t from);
  Chunk* NewChunk();
  void FreeChunk(Chunk* chunk);

  const ScanSettings& settings_;
  std::atomic<uint64_t>* const progress_;
  const PoolSizes sizes_;
  const size_t threads_;
  const size_t max_ready_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Log> logs_;
  std::vector<RangeTask> ranges_;
  size_t next_range_ = 0;
  size_t cutoff_ = kNone;   // the first log that failed: none after it is scanned on
  bool failed_ = false;     // memory ran out: every thread stops
  size_t busy_ = 0;         // tasks under way
  size_t readers_ = 0;      // streams' own threads still reading
  size_t outstanding_ = 0;  // chunks ready or being analysed or filled
  size_t decoding_ = 0;     // streams begun and not ended, without a thread of their own
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<Chunk*> free_;

  std::vector<Counts> tallies_;  // one per thread
  std::vector<std::exception_ptr> errors_;
  std::vector<size_t> owned_;       // per thread: the log of the long line it is in
  std::vector<size_t> decoder_of_;  // per thread: the log whose decoder it last ran
};

Chunk* Pool::NewChunk() {
  Chunk* chunk;
  if (free_.empty()) {
    chunks_.push_back(std::make_unique<Chunk>(sizes_.chunk));
    chunk = chunks_.back().get();
  } else {
    chunk = free_.back();
    free_.pop_back();
  }
  chunk->Clear();
  return chunk;
}

void Pool::FreeChunk(Chunk* chunk) { free_.push_back(chunk); }

// Tells the streams of the logs from `from` on that wait for a writer to
// stop waiting: they are given up.
void Pool::StopStreams(size_t from) {
  for (size_t i = from; i < logs_.size(); ++i) {
    if (const int fd = logs_[i].in->stop_fd; fd >= 0) {
      const uint64_t one = 1;
      (void)!write(fd, &one, sizeof one);
    }
  }
}

// A log has failed: the logs after it are of no more use, and the streams
// before it that are still read are given up rather than waited for (their
// writers may take any time, or never end). Which log is told stays
// decided by the order of the logs: the first that fails among the regular
// files and the streams that failed before they were given up.
void Pool::Fail(size_t log) {
  if (log >= cutoff_) return;
  cutoff_ = log;
  for (size_t i = 0; i < log; ++i) {
    Log& l = logs_[i];
    if (!l.reader || l.ended || l.given_up) continue;
    l.given_up = true;
    if (const int fd = l.in->stop_fd; fd >= 0) {
      const uint64_t one = 1;
      (void)!write(fd, &one, sizeof one);
    }
  }
  StopStreams(log + 1);
  for (size_t i = log + 1; i < logs_.size(); ++i) {
    Log& l = logs_[i];
    for (Chunk* chunk : l.ready) {
      FreeChunk(chunk);
      --outstanding_;
    }
    l.ready.clear();
    // A decoder between steps takes none more, and leaves its place to the
    // logs before; one in a step ends when the step does.
    if (l.started && !l.ended && !l.decoding) {
      l.ended = true;
      if (!l.reader) --decoding_;
    }
  }
}

// Takes the chunk at the front of the log's ready ones, when `thread` may
// have it: a thread in the middle of a long line takes that line's next
// pieces, and no other thread takes any of the log's chunks meanwhile.
bool Pool::TakeReady(size_t thread, size_t log, Task* task) {
  Log& l = logs_[log];
  if (l.ready.empty() || (l.owner != kNone && l.owner != thread)) return false;
  task->kind = Kind::kAnalyze;
  task->log = log;
  task->chunk = l.ready.front();
  l.ready.pop_front();
  l.owner = task->chunk->ends_mid_line ? thread : kNone;
  owned_[thread] = l.owner == thread ? log : kNone;
  return true;
}

// Gives the log's decoder to the calling thread for one step, with the
// chunk to fill and the one to carry the unfinished line over to.
Pool::Task Pool::StartDecoding(size_t log) {
  Log& l = logs_[log];
  if (!l.started && !l.reader) ++decoding_;
  l.started = true;
  l.decoding = true;
  ++outstanding_;
  Task task;
  task.kind = Kind::kDecode;
  task.log = log;
  task.chunk = l.pending != nullptr ? l.pending : NewChunk();
  l.pending = nullptr;
  task.next = NewChunk();
  return task;
}

Pool::Task Pool::Pick(size_t thread, LineAnalyzer& analyzer) {
  Task task;
  if (failed_) return {Kind::kDone};
  // A thread in the middle of a long line finishes it first: its analyzer
  // holds the line's beginning.
  if (const size_t log = owned_[thread]; log != kNone) {
    Log& l = logs_[log];
    if (log > cutoff_ || (l.ended && l.ready.empty())) {
      // The log failed, or one before it did: the line will not go on,
      // and what it noted belongs to no log that is told.
      analyzer.EndLine(false);
      (void)analyzer.TakeNotes();
      l.owner = owned_[thread] = kNone;
    } else if (TakeReady(thread, log, &task)) {
      return task;
    } else if (!l.decoding && !l.ended && !l.reader) {
      return StartDecoding(log);
    } else {
      return {Kind::kWait};
    }
  }
  // A thread keeps to the decoder it last ran, while there is room for
  // its chunks: the decoder's state and window stay in that core's cache,
  // and the other threads analyse what it makes. When the chunks are many,
  // analysing them comes first, so that the decoder's thread helps.
  if (const size_t log = decoder_of_[thread]; log != kNone) {
    const Log& l = logs_[log];
    if (l.ended || log > cutoff_) {
      decoder_of_[thread] = kNone;
    } else if (!l.decoding && outstanding_ < max_ready_) {
      return StartDecoding(log);
    }
  }
  const size_t logs = std::min(logs_.size(), cutoff_ == kNone ? logs_.size() : cutoff_ + 1);
  for (size_t log = 0; log < logs; ++log) {
    if (TakeReady(thread, log, &task)) return task;
  }
  // Then a decoder free for a step: one of a stream begun, or a new one
  // while those running leave room for it.
  if (outstanding_ < max_ready_) {
    std::optional<bool> may_start;
    for (size_t log = 0; log < logs; ++log) {
      Log& l = logs_[log];
      if (l.in->stream == nullptr || l.reader || l.decoding || l.ended) continue;
      if (!l.started && !may_start) may_start = MayStartAnotherDecoder(Running(), threads_);
      if (l.started || *may_start) {
        decoder_of_[thread] = log;
        return StartDecoding(log);
      }
    }
  }
  if (next_range_ < ranges_.size() && ranges_[next_range_].log <= cutoff_) {
    task.kind = Kind::kRange;
    task.log = ranges_[next_range_].log;
    task.range = ranges_[next_range_].index;
    ++next_range_;
    return task;
  }
  // Nothing to take: more may come from the tasks under way and the
  // streams' own threads.
  return {busy_ > 0 || readers_ > 0 ? Kind::kWait : Kind::kDone};
}

// The streams' decoders run by the threads of the scan, and their memory.
RunningDecoders Pool::Running() const {
  RunningDecoders running;
  running.count = decoding_;
  for (const Log& l : logs_) {
    if (!l.started || l.ended || l.reader) continue;
    if (l.stepped) {
      running.memory += l.decoder_memory;
    } else {
      ++running.unmeasured;
    }
  }
  return running;
}

// One step of a log's decoder, begun without `lock` and ended with it.
void Pool::Decode(Task& task, std::unique_lock<std::mutex>& lock) {
  Log& l = logs_[task.log];
  bool ended = false;
  Status s = FillChunk(*l.in->stream, task.chunk, &ended);
  bool mid_line = false;
  if (s.ok() && !ended) mid_line = CarryUnfinishedLine(task.chunk, task.next);
  const uint64_t held = l.in->stream->MemoryHeld();
  lock.lock();
  l.stepped = true;
  l.decoder_memory = held;
  if (s.ok() && !ended) {
    task.chunk->starts_mid_line = l.mid_line;
    l.mid_line = mid_line;
  }
  EndDecoding(task, s, ended);
}

// Hands the chunk filled to the log's ready ones, and the decoder back.
void Pool::EndDecoding(Task& task, const Status& status, bool ended) {
  Log& l = logs_[task.log];
  l.decoding = false;
  if (!status.ok() || task.log > cutoff_ || l.given_up) {
    l.ended = true;
    // A stream given up was stopped, not failed: another log is told.
    l.status = l.given_up ? Status::Ok() : status;
    FreeChunk(task.chunk);
    FreeChunk(task.next);
    --outstanding_;
    if (!l.status.ok()) Fail(task.log);
  } else {
    if (ended) {
      task.chunk->starts_mid_line = l.mid_line;
      task.chunk->last = true;
      l.ended = true;
      FreeChunk(task.next);
    } else {
      l.pending = task.next;
    }
    task.chunk->number = l.next_number++;
    l.chunk_notes.emplace_back();
    l.ready.push_back(task.chunk);
  }
  if (l.ended && !l.reader) --decoding_;
}

void Pool::Work(size_t thread) {
  try {
    LineAnalyzer analyzer(settings_, &tallies_[thread]);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      Task task = Pick(thread, analyzer);
      if (task.kind == Kind::kDone) break;
      if (task.kind == Kind::kWait) {
        changed_.wait(lock);
        continue;
      }
      ++busy_;
      lock.unlock();
      switch (task.kind) {
        case Kind::kRange: {
          Log& l = logs_[task.log];
          uint64_t read_to = 0;
          Status s = ScanRangeOf(*l.in, task.range, progress_, sizes_.buffer, analyzer, &read_to);
          LineNotes notes = analyzer.TakeNotes();
          lock.lock();
          l.range_notes[task.range] = notes;
          l.range_read_to[task.range] = read_to;
          if (!s.ok()) {
            l.range_status[task.range] = s;
            Fail(task.log);
          }
          break;
        }
        case Kind::kDecode:
          Decode(task, lock);
          break;
        case Kind::kAnalyze: {
          AnalyzeChunk(*task.chunk, analyzer);
          LineNotes notes = analyzer.TakeNotes();
          lock.lock();
          logs_[task.log].chunk_notes[task.chunk->number] = notes;
          FreeChunk(task.chunk);
          --outstanding_;
          break;
        }
        default:
          lock.lock();
          break;
      }
      --busy_;
      changed_.notify_all();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu_);
    errors_[thread] = std::current_exception();
    failed_ = true;
    StopStreams(0);
  }
  changed_.notify_all();
}

// The thread of a stream whose reads may wait: it decodes the stream step
// by step, as far ahead of the analysis as the chunks allow.
void Pool::Read(size_t log) {
  Log& l = logs_[log];
  std::unique_lock<std::mutex> lock(mu_);
  try {
    for (;;) {
      // A thread in the middle of the stream's long line waits for its next
      // piece, whatever else is ready.
      changed_.wait(lock, [&] {
        return failed_ || log > cutoff_ || l.given_up || outstanding_ < max_ready_ ||
               (l.owner != kNone && l.ready.empty());
      });
      if (failed_ || log > cutoff_ || l.given_up) break;
      Task task = StartDecoding(log);
      lock.unlock();
      Decode(task, lock);
      changed_.notify_all();
      if (l.ended) break;
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    errors_[0] = errors_[0] ? errors_[0] : std::current_exception();
    failed_ = true;
    StopStreams(0);
  }
  l.ended = true;
  --readers_;
  lock.unlock();
  changed_.notify_all();
}

LogsOutcome Pool::Run() {
  // The streams that may wait get their own threads; one that cannot be
  // started leaves its stream to the others. The workers start first, so
  // that once a stream is being read every thread of the scan is at work;
  // until its reader has started, a stream is counted as read by one.
  for (Log& log : logs_) log.reader = log.in->blocking && log.in->stream != nullptr;
  readers_ = std::count_if(logs_.begin(), logs_.end(), [](const Log& log) { return log.reader; });
  std::vector<std::thread> workers(threads_ - 1);
  for (size_t w = 0; w < workers.size(); ++w) {
    if (!StartThread(&workers[w], [this, w] { Work(w + 1); })) break;
  }
  std::vector<std::thread> readers;
  for (size_t i = 0; i < logs_.size(); ++i) {
    if (!logs_[i].reader) continue;
    readers.emplace_back();
    if (!StartThread(&readers.back(), [this, i] { Read(i); })) {
      readers.pop_back();
      {
        std::lock_guard<std::mutex> lock(mu_);
        logs_[i].reader = false;
        --readers_;
      }
      changed_.notify_all();
    }
  }
  Work(0);
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
  for (std::thread& t : readers) t.join();
  for (const std::exception_ptr& error : errors_) {
    if (error) std::rethrow_exception(error);
  }

  LogsOutcome outcome;
  std::vector<ScanOutcome> parts(threads_);
  for (size_t t = 0; t < threads_; ++t) parts[t].counts = std::move(tallies_[t]);
  outcome.counts = std::move(MergeOutcomes(parts).counts);
  outcome.logs.resize(logs_.size());
  for (size_t i = 0; i < logs_.size(); ++i) {
    const Log& l = logs_[i];
    LogScan& scan = outcome.logs[i];
    // The stretches of a log follow one another in its order.
    for (const LineNotes& n : l.range_notes) scan.notes.Append(n);
    for (const LineNotes& n : l.chunk_notes) scan.notes.Append(n);
    for (const Status& s : l.range_status) {
      if (!s.ok() && scan.status.ok()) scan.status = s;
    }
    if (scan.status.ok()) scan.status = l.status;
    scan.given_up = l.given_up;
    if (!l.range_read_to.empty()) {
      scan.read_to = *std::max_element(l.range_read_to.begin(), l.range_read_to.end());
    }
  }
  return outcome;
}

}  // namespace

// The file is cut into more ranges than there are threads, taken in turn by
// whichever thread is free. A thread that is slowed down, by other work on
// the machine or by lines that cost more, leaves more ranges to the others,
// so all end close together.
constexpr unsigned kRangesPerThread = 16;

unsigned RangesFor(unsigned threads) { return threads <= 1 ? 1 : threads * kRangesPerThread; }

LogsOutcome ScanLogs(const std::vector<LogToScan>& logs, const ScanSettings& settings,
                     unsigned threads, std::atomic<uint64_t>* progress, const PoolSizes& sizes) {
  const bool reader = std::any_of(logs.begin(), logs.end(), [](const LogToScan& log) {
    return log.stream != nullptr && log.blocking;
  });
  if (threads <= 1 && !reader) return ScanInTurn(logs, settings, progress, sizes.buffer);
  threads = std::max(1u, threads);
  return Pool(logs, settings, threads, progress, sizes).Run();
}

}  // namespace uritally
