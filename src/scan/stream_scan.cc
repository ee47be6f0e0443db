#include "scan/stream_scan.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/line_notes.h"
#include "common/thread_start.h"
#include "scan/chunk_queue.h"
#include "scan/line_scanner.h"
#include "scan/parallel_scan.h"

namespace uritally {
namespace {

// Buffers per worker: one being analysed, the others filled and waiting,
// so that the reader seldom waits for a worker and no worker for the
// reader.
constexpr size_t kChunksPerWorker = 3;

// Joins the notes of the chunks in the stream's order, whatever the order
// in which the workers finish them.
class NotesInOrder {
 public:
  void Add(uint64_t number, const LineNotes& notes) {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_.emplace(number, notes);
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;) {
      joined_.Append(it->second);
      ++next_;
      it = waiting_.erase(it);
    }
  }
  LineNotes Joined() {
    std::lock_guard<std::mutex> lock(mu_);
    return joined_;
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, LineNotes> waiting_;  // chunks done before one that precedes them
  uint64_t next_ = 0;
  LineNotes joined_;
};

// Hands the lines of `chunk` to `analyzer`. A line that ends in a later
// chunk is begun here and finished by the same analyzer; it belongs to the
// chunk where it ends.
void AnalyzeChunk(const Chunk& chunk, LineAnalyzer& analyzer) {
  const char* p = chunk.bytes.get();
  const char* const end = p + chunk.size;
  if (chunk.starts_mid_line) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) {
      analyzer.FeedLine(std::string_view(p, static_cast<size_t>(end - p)));
      if (chunk.last) analyzer.EndLine(false);
      p = end;
    } else {
      analyzer.FeedLine(std::string_view(p, static_cast<size_t>(lf - p)));
      analyzer.EndLine(true);
      p = lf + 1;
    }
  }
  p += AnalyzeWholeLines(std::string_view(p, static_cast<size_t>(end - p)), analyzer);
  if (p < end) {
    if (chunk.ends_mid_line) {
      analyzer.BeginLine();
      analyzer.FeedLine(std::string_view(p, static_cast<size_t>(end - p)));
    } else {
      // The stream's last line, without a line feed.
      analyzer.AnalyzeLine(std::string_view(p, static_cast<size_t>(end - p)), /*stable=*/true);
    }
  }
  // The chunk's buffer is about to be reused, and the requests held back
  // must be in the tally by the end of the stream.
  analyzer.Flush();
}

// Fills `chunk` from `source` until it is full or the source ends.
Status Fill(Source& source, Chunk* chunk, bool* ended) {
  *ended = false;
  while (chunk->size < chunk->capacity) {
    size_t got = 0;
    Status s = source.Read(chunk->bytes.get() + chunk->size, chunk->capacity - chunk->size, &got);
    if (!s.ok()) return s;
    if (got == 0) {
      *ended = true;
      break;
    }
    chunk->size += got;
  }
  return Status::Ok();
}

// Reads the whole of `source` into chunks of whole lines and queues them,
// or stops early when `stop` is set.
Status ReadChunks(Source& source, ChunkQueue& queue, const std::atomic<bool>& stop) {
  Chunk* chunk = queue.TakeFree();
  uint64_t number = 0;
  bool mid_line = false;
  for (;;) {
    if (stop) {
      queue.Release(chunk);
      return Status::Ok();
    }
    bool ended = false;
    Status s = Fill(source, chunk, &ended);
    if (!s.ok()) {
      queue.Release(chunk);
      return s;
    }
    chunk->number = number++;
    chunk->starts_mid_line = mid_line;
    if (ended) {
      chunk->last = true;
      queue.Push(chunk);
      return Status::Ok();
    }
    // Cut after the last line feed; the unfinished line goes on in the next
    // chunk. A chunk without any line feed is a piece of a long line.
    Chunk* next = queue.TakeFree();
    const char* bytes = chunk->bytes.get();
    const void* lf = memrchr(bytes, '\n', chunk->size);
    if (lf != nullptr) {
      const size_t cut = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
      next->size = chunk->size - cut;
      std::memcpy(next->bytes.get(), bytes + cut, next->size);
      chunk->size = cut;
      mid_line = false;
    } else {
      chunk->ends_mid_line = true;
      mid_line = true;
    }
    queue.Push(chunk);
    chunk = next;
  }
}

}  // namespace

ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size) {
  if (workers == 0) return ScanOnThisThread(source, settings);

  ChunkQueue queue(chunk_size, kChunksPerWorker * workers + 1);
  NotesInOrder notes;
  std::vector<ScanOutcome> parts(workers);
  // A worker that cannot get memory keeps taking chunks, and gives them
  // back unread, so that the reader never waits for it; the reader stops at
  // the next chunk, and the failure is thrown again here once every thread
  // has ended.
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> threads(workers);
  unsigned started = 0;
  for (; started < workers; ++started) {
    const unsigned i = started;
    auto work = [&, i] {
      try {
        LineAnalyzer analyzer(settings, &parts[i].counts);
        while (Chunk* chunk = queue.Pop(i)) {
          const uint64_t number = chunk->number;
          try {
            AnalyzeChunk(*chunk, analyzer);
          } catch (...) {
            queue.Release(chunk);
            throw;
          }
          queue.Release(chunk);
          notes.Add(number, analyzer.TakeNotes());
        }
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
        while (Chunk* chunk = queue.Pop(i)) queue.Release(chunk);
      }
    };
    if (!StartThread(&threads[i], work)) break;
  }
  if (started == 0) return ScanOnThisThread(source, settings);
  threads.resize(started);
  parts.resize(started);

  Status read;
  std::exception_ptr reader_error;
  try {
    read = ReadChunks(source, queue, failed);
  } catch (...) {
    reader_error = std::current_exception();
  }
  queue.Close();
  for (std::thread& t : threads) t.join();
  if (reader_error) std::rethrow_exception(reader_error);
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }

  ScanOutcome outcome = MergeOutcomes(parts);
  outcome.notes = notes.Joined();
  if (outcome.status.ok()) outcome.status = read;
  return outcome;
}

}  // namespace uritally
