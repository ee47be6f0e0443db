// SPDX-License-Identifier: Apache-2.0
#include "scan/chunk.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "common/check.h"
#include "scan/line_scanner.h"

namespace uritally {
namespace {

// Fills `chunk` from `source` after the bytes it already holds, until it
// is full or the source ends; *ended tells which.
Status FillChunk(Source& source, Chunk* chunk, bool* ended) {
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

// Moves the bytes [from, from + n) of a buffer to the start of the empty
// chunk `next`.
void CarryOver(const char* from, size_t n, Chunk* next) {
  URITALLY_DCHECK(next->size == 0 && n < next->capacity);
  std::memcpy(next->bytes.get(), from, n);
  next->size = n;
}

}  // namespace

Status CutChunk(Source& source, LineReducer& reducer, Chunk* chunk, Chunk* next) {
  bool ended = false;
  Status s = FillChunk(source, chunk, &ended);
  if (!s.ok()) return s;
  if (ended) {
    chunk->last = true;
    return Status::Ok();
  }
  char* const bytes = chunk->bytes.get();
  if (const void* lf = memrchr(bytes, '\n', chunk->size)) {
    const size_t cut = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
    CarryOver(bytes + cut, chunk->size - cut, next);
    chunk->size = cut;
    return Status::Ok();
  }
  // The chunk is full of the start of one line: reduce the line, reading
  // the rest of it through the chunk's buffer.
  reducer.Begin();
  reducer.Feed(std::string_view(bytes, chunk->size));
  for (;;) {
    size_t got = 0;
    s = source.Read(bytes, chunk->capacity, &got);
    if (!s.ok()) return s;
    if (got == 0) {
      std::swap(chunk->long_line, reducer.End(false));
      chunk->last = true;
      break;
    }
    const char* lf = static_cast<const char*>(memchr(bytes, '\n', got));
    if (lf == nullptr) {
      reducer.Feed(std::string_view(bytes, got));
      continue;
    }
    reducer.Feed(std::string_view(bytes, static_cast<size_t>(lf - bytes)));
    std::swap(chunk->long_line, reducer.End(true));
    CarryOver(lf + 1, got - static_cast<size_t>(lf + 1 - bytes), next);
    break;
  }
  chunk->size = 0;
  chunk->has_long_line = true;
  return Status::Ok();
}

void AnalyzeChunk(const Chunk& chunk, LineAnalyzer& analyzer) {
  if (chunk.has_long_line) analyzer.AnalyzeReduced(chunk.long_line);
  const std::string_view bytes(chunk.bytes.get(), chunk.size);
  const size_t used = AnalyzeWholeLines(bytes, analyzer);
  if (used < bytes.size()) {
    // Only the stream's last line may lack a line feed.
    URITALLY_DCHECK(chunk.last);
    AnalyzeLastLine(bytes.substr(used), analyzer, /*stable=*/true);
  }
  analyzer.Flush();
}

}  // namespace uritally
