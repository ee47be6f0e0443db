#include "scan/chunk_queue.h"

namespace uritally {

ChunkQueue::ChunkQueue(size_t chunk_size, size_t chunks) : chunks_(chunks) {
  for (Chunk& c : chunks_) {
    c.bytes.reset(new char[chunk_size]);
    c.capacity = chunk_size;
    free_.push_back(&c);
  }
}

Chunk* ChunkQueue::TakeFree() {
  std::unique_lock<std::mutex> lock(mu_);
  free_changed_.wait(lock, [this] { return !free_.empty(); });
  Chunk* c = free_.back();
  free_.pop_back();
  lock.unlock();
  c->size = 0;
  c->number = 0;
  c->starts_mid_line = c->ends_mid_line = c->last = false;
  return c;
}

void ChunkQueue::Push(Chunk* chunk) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.push_back(chunk);
  }
  // Every worker may be waiting, the one that owns a long line among them.
  ready_changed_.notify_all();
}

Chunk* ChunkQueue::Pop(unsigned worker) {
  std::unique_lock<std::mutex> lock(mu_);
  ready_changed_.wait(lock, [&] {
    return (!ready_.empty() && (owner_ == kNobody || owner_ == worker)) ||
           (closed_ && (ready_.empty() || owner_ == kNobody || owner_ == worker));
  });
  if (ready_.empty() || (owner_ != kNobody && owner_ != worker)) return nullptr;
  Chunk* c = ready_.front();
  ready_.pop_front();
  const unsigned before = owner_;
  owner_ = c->ends_mid_line ? worker : kNobody;
  // Workers that waited for a long line to end may go on; and once the queue
  // is closed and empty, workers that waited behind the owner of a line cut
  // short by the stream's end must hear that nothing is left for them.
  const bool wake = before != owner_ || (closed_ && ready_.empty());
  lock.unlock();
  if (wake) ready_changed_.notify_all();
  return c;
}

void ChunkQueue::Release(Chunk* chunk) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(chunk);
  }
  free_changed_.notify_one();
}

void ChunkQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  ready_changed_.notify_all();
}

}  // namespace uritally
