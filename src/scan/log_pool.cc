// SPDX-License-Identifier: Apache-2.0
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

#include "common/check.h"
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
  }
  return outcome;
}

// The shared state of a scan on several threads. Everything but the
// tallies, the chunks' bytes and the reducers is guarded by `mu_`.
//
// A stream's life, in Stream::stage:
//
//   kWaiting ──a thread takes its decoder──▶ kCutting
//   kCutting ──a chunk cut, more to come──▶ kPaused ──a thread takes it──▶ kCutting
//   kCutting ──the stream ended, failed, or was given up──▶ kEnded
//   kWaiting, kPaused ──memory ran out; a reader given up──▶ kEnded
//
// In kCutting one thread holds the decoder and two chunks: the one it
// fills and the one it carries the unfinished line over to; in kPaused the
// stream keeps that second chunk (`pending`). Every chunk it cuts joins its
// `ready` ones, taken by any thread for analysis, and its notes are joined
// in the stream's order at the end. A stream on a thread of its own (a
// reader) is cut by that thread only, and only that thread ends it. A log
// that fails ends alone: the others are read to their ends, so that each
// log that fails is told, but for the readers, which are given up: their
// writers may take any time, or never end.
// Pool::CheckInvariants states what holds between any two changes.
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
      if (log.in->stream != nullptr) {
        log.stream = std::make_unique<Stream>(settings);
        continue;
      }
      log.range_notes.resize(log.in->ranges);
      log.range_status.resize(log.in->ranges);
      log.range_read_to.resize(log.in->ranges);
      for (unsigned r = 0; r < log.in->ranges; ++r) ranges_.push_back({i, r});
    }
  }

  LogsOutcome Run();

 private:
  enum class Stage { kWaiting, kCutting, kPaused, kEnded };
  struct Stream {
    explicit Stream(const ScanSettings& settings) : reducer(settings) {}
    Stage stage = Stage::kWaiting;
    bool reader = false;                 // cut on a thread of its own
    bool stop_asked = false;             // a reader told to give up: another log failed
    bool given_up = false;               // it ended so, unfinished
    Chunk* pending = nullptr;            // in kPaused: the next chunk, with the line carried over
    std::deque<Chunk*> ready;            // cut, not yet taken for analysis
    size_t analysing = 0;                // taken for analysis, not yet done
    uint64_t next_number = 0;            // of the next chunk cut
    uint64_t decoder_memory = 0;         // what the decoder held after its last step
    std::vector<LineNotes> chunk_notes;  // per chunk, in the stream's order
    Status status;
    // Used by the thread that holds the decoder only.
    LineReducer reducer;
  };
  struct Log {
    const LogToScan* in = nullptr;
    // A regular file's ranges.
    std::vector<LineNotes> range_notes;
    std::vector<Status> range_status;
    std::vector<uint64_t> range_read_to;
    // A stream's cutting and its chunks; null for a regular file.
    std::unique_ptr<Stream> stream;
  };
  struct RangeTask {
    size_t log;
    unsigned index;
  };
  enum class Kind { kWait, kDone, kRange, kCut, kAnalyze };
  struct Task {
    Kind kind = Kind::kWait;
    size_t log = 0;
    unsigned range = 0;
    Chunk* chunk = nullptr;
    Chunk* next = nullptr;
  };

  void Work(size_t thread);
  void Read(size_t log);
  Task Pick(size_t thread);
  RunningDecoders Running() const;
  bool TakeReady(size_t log, Task* task);
  Task StartCutting(size_t log);
  void Cut(Task& task, std::unique_lock<std::mutex>& lock);
  void EndCutting(Task& task, const Status& status);
  void EndStream(size_t log);
  void GiveUpReaders();
  void StopStreams();
  Chunk* NewChunk();
  void FreeChunk(Chunk* chunk);
  void CheckInvariants() const;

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
  bool failed_ = false;     // memory ran out: every thread stops
  size_t busy_ = 0;         // tasks under way
  size_t readers_ = 0;      // streams cut on threads of their own, not ended
  size_t outstanding_ = 0;  // chunks being cut, ready, or being analysed
  size_t cutting_ = 0;      // streams begun and not ended, without a thread of their own
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<Chunk*> free_;

  std::vector<Counts> tallies_;  // one per thread
  std::vector<std::exception_ptr> errors_;
  std::vector<size_t> decoder_of_;  // per thread: the log whose decoder it last ran
};

// What holds whenever no thread is between two changes, under `mu_`:
// the counters agree with the streams' stages and queues, and every chunk
// is either free or in exactly one place. Checked in the debug and
// sanitizer builds.
void Pool::CheckInvariants() const {
  if constexpr (!kChecked) return;
  size_t readers = 0, outstanding = 0, cutting = 0, held = 0;
  for (size_t i = 0; i < logs_.size(); ++i) {
    const Stream* s = logs_[i].stream.get();
    if (s == nullptr) continue;
    URITALLY_DCHECK((s->stage == Stage::kPaused) == (s->pending != nullptr));
    URITALLY_DCHECK(s->stage != Stage::kWaiting || (s->ready.empty() && s->next_number == 0));
    URITALLY_DCHECK(s->chunk_notes.size() == s->next_number);
    URITALLY_DCHECK(!s->given_up || (s->stage == Stage::kEnded && s->stop_asked));
    const bool cutting_now = s->stage == Stage::kCutting;
    if (s->reader) {
      readers += s->stage != Stage::kEnded;
    } else {
      cutting += cutting_now || s->stage == Stage::kPaused;
    }
    outstanding += s->ready.size() + s->analysing + cutting_now;
    held += s->ready.size() + s->analysing + 2 * cutting_now + (s->pending != nullptr);
  }
  URITALLY_DCHECK(readers == readers_);
  URITALLY_DCHECK(cutting == cutting_);
  URITALLY_DCHECK(outstanding == outstanding_);
  URITALLY_DCHECK(held + free_.size() == chunks_.size());
  URITALLY_DCHECK(next_range_ <= ranges_.size());
}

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

// Tells the streams that wait for a writer to stop waiting: memory ran
// out, and the run ends.
void Pool::StopStreams() {
  for (const Log& log : logs_) {
    if (const int fd = log.in->stop_fd; fd >= 0) {
      const uint64_t one = 1;
      (void)!write(fd, &one, sizeof one);
    }
  }
}

// A log has failed: the streams still read on threads of their own are
// given up rather than waited for, as their writers may take any time, or
// never end. The other logs are read on, to tell whether they fail too.
void Pool::GiveUpReaders() {
  for (Log& log : logs_) {
    Stream* s = log.stream.get();
    if (s == nullptr || !s->reader || s->stage == Stage::kEnded || s->stop_asked) continue;
    s->stop_asked = true;
    if (const int fd = log.in->stop_fd; fd >= 0) {
      const uint64_t one = 1;
      (void)!write(fd, &one, sizeof one);
    }
  }
}

// Ends a stream: no more chunks will come from it. One being cut ends when
// its step does.
void Pool::EndStream(size_t log) {
  Stream& s = *logs_[log].stream;
  URITALLY_DCHECK(s.stage != Stage::kEnded);
  if (s.pending != nullptr) {
    FreeChunk(s.pending);
    s.pending = nullptr;
  }
  if (s.reader) {
    --readers_;
  } else if (s.stage != Stage::kWaiting) {
    --cutting_;
  }
  s.stage = Stage::kEnded;
}

// Takes the chunk at the front of the log's ready ones.
bool Pool::TakeReady(size_t log, Task* task) {
  Stream* s = logs_[log].stream.get();
  if (s == nullptr || s->ready.empty()) return false;
  task->kind = Kind::kAnalyze;
  task->log = log;
  task->chunk = s->ready.front();
  s->ready.pop_front();
  ++s->analysing;
  return true;
}

// Gives the log's decoder to the calling thread for one step, with the
// chunk to fill and the one to carry the unfinished line over to.
Pool::Task Pool::StartCutting(size_t log) {
  Stream& s = *logs_[log].stream;
  URITALLY_DCHECK(s.stage == Stage::kWaiting || s.stage == Stage::kPaused);
  if (s.stage == Stage::kWaiting && !s.reader) ++cutting_;
  s.stage = Stage::kCutting;
  ++outstanding_;
  Task task;
  task.kind = Kind::kCut;
  task.log = log;
  task.chunk = s.pending != nullptr ? s.pending : NewChunk();
  s.pending = nullptr;
  task.next = NewChunk();
  return task;
}

Pool::Task Pool::Pick(size_t thread) {
  Task task;
  if (failed_) return {Kind::kDone};
  const size_t logs = logs_.size();
  // A thread keeps to the decoder it last ran, while there is room for
  // its chunks: the decoder's state and window stay in that core's cache,
  // and the other threads analyse what it makes. When the chunks are many,
  // analysing them comes first, so that the decoder's thread helps.
  if (const size_t log = decoder_of_[thread]; log != kNone) {
    const Stream& s = *logs_[log].stream;
    if (s.stage == Stage::kEnded) {
      decoder_of_[thread] = kNone;
    } else if (s.stage == Stage::kPaused && outstanding_ < max_ready_) {
      return StartCutting(log);
    }
  }
  for (size_t log = 0; log < logs; ++log) {
    if (TakeReady(log, &task)) return task;
  }
  // Then a decoder free for a step: one of a stream begun, or a new one
  // while those running leave room for it.
  if (outstanding_ < max_ready_) {
    std::optional<bool> may_start;
    for (size_t log = 0; log < logs; ++log) {
      const Stream* s = logs_[log].stream.get();
      if (s == nullptr || s->reader) continue;
      if (s->stage == Stage::kWaiting && !may_start) {
        may_start = MayStartAnotherDecoder(Running(), threads_);
      }
      if (s->stage == Stage::kPaused || (s->stage == Stage::kWaiting && *may_start)) {
        decoder_of_[thread] = log;
        return StartCutting(log);
      }
    }
  }
  if (next_range_ < ranges_.size()) {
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

// The streams' decoders run by the threads of the scan, and their memory:
// a stream's decoder is running from its first step to its end, and its
// memory is known once a step has ended.
RunningDecoders Pool::Running() const {
  RunningDecoders running;
  running.count = cutting_;
  for (const Log& l : logs_) {
    const Stream* s = l.stream.get();
    if (s == nullptr || s->reader) continue;
    if (s->stage == Stage::kPaused || (s->stage == Stage::kCutting && s->next_number > 0)) {
      running.memory += s->decoder_memory;
    } else if (s->stage == Stage::kCutting) {
      ++running.unmeasured;
    }
  }
  return running;
}

// One step of a log's decoder, begun without `lock` and ended with it.
void Pool::Cut(Task& task, std::unique_lock<std::mutex>& lock) {
  Stream& s = *logs_[task.log].stream;
  Source& source = *logs_[task.log].in->stream;
  const Status status = CutChunk(source, s.reducer, task.chunk, task.next);
  const uint64_t held = source.MemoryHeld();
  lock.lock();
  s.decoder_memory = held;
  EndCutting(task, status);
}

// Hands the chunk cut to the log's ready ones, and the decoder back.
void Pool::EndCutting(Task& task, const Status& status) {
  Stream& s = *logs_[task.log].stream;
  URITALLY_DCHECK(s.stage == Stage::kCutting);
  --outstanding_;
  if (!status.ok() || s.stop_asked) {
    // A stream given up was stopped, not failed: another log is told.
    s.given_up = s.stop_asked;
    s.status = s.given_up ? Status::Ok() : status;
    FreeChunk(task.chunk);
    FreeChunk(task.next);
    EndStream(task.log);
    if (!s.status.ok()) GiveUpReaders();
    return;
  }
  task.chunk->number = s.next_number++;
  s.chunk_notes.emplace_back();
  s.ready.push_back(task.chunk);
  ++outstanding_;
  if (task.chunk->last) {
    FreeChunk(task.next);
    EndStream(task.log);
  } else {
    s.pending = task.next;
    s.stage = Stage::kPaused;
  }
}

void Pool::Work(size_t thread) {
  try {
    LineAnalyzer analyzer(settings_, &tallies_[thread]);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      CheckInvariants();
      Task task = Pick(thread);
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
            GiveUpReaders();
          }
          break;
        }
        case Kind::kCut:
          Cut(task, lock);
          break;
        case Kind::kAnalyze: {
          AnalyzeChunk(*task.chunk, analyzer);
          LineNotes notes = analyzer.TakeNotes();
          lock.lock();
          Stream& s = *logs_[task.log].stream;
          s.chunk_notes[task.chunk->number] = notes;
          --s.analysing;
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
    StopStreams();
  }
  changed_.notify_all();
}

// The thread of a stream whose reads may wait: it cuts the stream step by
// step, as far ahead of the analysis as the chunks allow, and ends it.
void Pool::Read(size_t log) {
  Stream& s = *logs_[log].stream;
  std::unique_lock<std::mutex> lock(mu_);
  try {
    for (;;) {
      changed_.wait(lock, [&] { return failed_ || s.stop_asked || outstanding_ < max_ready_; });
      if (failed_ || s.stop_asked) break;
      Task task = StartCutting(log);
      lock.unlock();
      Cut(task, lock);
      CheckInvariants();
      changed_.notify_all();
      if (s.stage == Stage::kEnded) break;
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    errors_[0] = errors_[0] ? errors_[0] : std::current_exception();
    failed_ = true;
    StopStreams();
  }
  // Given up between two steps, or memory ran out.
  if (s.stage != Stage::kEnded) {
    s.given_up = s.stop_asked;
    EndStream(log);
  }
  lock.unlock();
  changed_.notify_all();
}

LogsOutcome Pool::Run() {
  // The streams that may wait get their own threads; one that cannot be
  // started leaves its stream to the others. The workers start first, so
  // that once a stream is being read every thread of the scan is at work;
  // until its reader has started, a stream is counted as read by one.
  for (Log& log : logs_) {
    if (log.stream != nullptr && log.in->blocking) {
      log.stream->reader = true;
      ++readers_;
    }
  }
  std::vector<std::thread> workers(threads_ - 1);
  for (size_t w = 0; w < workers.size(); ++w) {
    if (!StartThread(&workers[w], [this, w] { Work(w + 1); })) break;
  }
  std::vector<std::thread> readers;
  for (size_t i = 0; i < logs_.size(); ++i) {
    if (logs_[i].stream == nullptr || !logs_[i].stream->reader) continue;
    readers.emplace_back();
    if (!StartThread(&readers.back(), [this, i] { Read(i); })) {
      readers.pop_back();
      {
        std::lock_guard<std::mutex> lock(mu_);
        logs_[i].stream->reader = false;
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
  CheckInvariants();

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
    for (const Status& s : l.range_status) {
      if (!s.ok() && scan.status.ok()) scan.status = s;
    }
    if (!l.range_read_to.empty()) {
      scan.read_to = *std::max_element(l.range_read_to.begin(), l.range_read_to.end());
    }
    if (const Stream* s = l.stream.get()) {
      for (const LineNotes& n : s->chunk_notes) scan.notes.Append(n);
      scan.status = s->status;
      scan.given_up = s->given_up;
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
