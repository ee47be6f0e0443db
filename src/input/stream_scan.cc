#include "input/stream_scan.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/line_notes.h"
#include "input/chunk_queue.h"
#include "input/parallel_scan.h"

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
  for (;;) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) break;
    size_t n = static_cast<size_t>(lf - p);
    if (n > 0 && lf[-1] == '\r') --n;
    analyzer.AnalyzeLine(std::string_view(p, n), /*stable=*/true);
    p = lf + 1;
  }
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

// Reads the whole of `source` into chunks of whole lines and queues them.
Status ReadChunks(Source& source, ChunkQueue& queue) {
  Chunk* chunk = queue.TakeFree();
  uint64_t number = 0;
  bool mid_line = false;
  for (;;) {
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

// Starts a thread running `f`; false when the system cannot start one.
template <typename F>
bool StartThread(std::vector<std::thread>& threads, F&& f) {
  try {
    threads.emplace_back(std::forward<F>(f));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size) {
  if (workers == 0) return ScanOnThisThread(source, settings);

  ChunkQueue queue(chunk_size, kChunksPerWorker * workers + 1);
  NotesInOrder notes;
  std::vector<ScanOutcome> parts(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    const bool started = StartThread(threads, [&, i] {
      LineAnalyzer analyzer(settings, &parts[i].counts);
      while (Chunk* chunk = queue.Pop(i)) {
        AnalyzeChunk(*chunk, analyzer);
        const uint64_t number = chunk->number;
        queue.Release(chunk);
        notes.Add(number, analyzer.TakeNotes());
      }
    });
    if (!started) break;
  }
  if (threads.empty()) return ScanOnThisThread(source, settings);
  parts.resize(threads.size());

  Status read = ReadChunks(source, queue);
  queue.Close();
  for (std::thread& t : threads) t.join();

  ScanOutcome outcome = MergeOutcomes(parts);
  outcome.notes = notes.Joined();
  if (outcome.status.ok()) outcome.status = read;
  return outcome;
}

}  // namespace uritally
