// ChunkQueue: hands line-aligned chunks of a stream from the thread that
// reads it to the threads that analyse it.
//
// The chunks' buffers are allocated once and go round: the reader takes a
// free one, fills it and pushes it; a worker pops it, analyses it and
// releases it. So the memory is bounded by the number of buffers, however
// long the stream, and a reader that is ahead waits for a free buffer.
//
// A chunk holds whole lines, except that a line longer than a chunk flows
// through several chunks in pieces. All the pieces of one line go to the
// worker that popped the first of them: until it pops the last piece, the
// queue gives chunks to no other worker. Thread-safe.
#ifndef URITALLY_SCAN_CHUNK_QUEUE_H_
#define URITALLY_SCAN_CHUNK_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace uritally {

struct Chunk {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;               ///< bytes in use
  uint64_t number = 0;           ///< 0, 1, 2 ... in the stream's order
  bool starts_mid_line = false;  ///< the first bytes continue the last chunk's line
  bool ends_mid_line = false;    ///< the last line continues in the next chunk
  bool last = false;             ///< the stream ends with this chunk
};

class ChunkQueue {
 public:
  /// Allocates `chunks` buffers of `chunk_size` bytes each.
  ChunkQueue(size_t chunk_size, size_t chunks);

  /// A free chunk, emptied; waits until one is free.
  Chunk* TakeFree();
  /// Queues a filled chunk for the workers.
  void Push(Chunk* chunk);
  /// The next chunk for `worker`, in the order pushed; null once the queue
  /// is closed and nothing is left for that worker.
  Chunk* Pop(unsigned worker);
  /// Gives a chunk back for reuse.
  void Release(Chunk* chunk);
  /// No more chunks will come.
  void Close();

 private:
  static constexpr unsigned kNobody = ~0u;

  std::mutex mu_;
  std::condition_variable ready_changed_;
  std::condition_variable free_changed_;
  std::vector<Chunk> chunks_;
  std::vector<Chunk*> free_;
  std::deque<Chunk*> ready_;
  unsigned owner_ = kNobody;  // the worker in the middle of a long line
  bool closed_ = false;
};

}  // namespace uritally

#endif  // URITALLY_SCAN_CHUNK_QUEUE_H_
