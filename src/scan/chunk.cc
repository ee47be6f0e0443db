#include "scan/chunk.h"

#include <cstring>
#include <string_view>

#include "scan/line_scanner.h"

namespace uritally {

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

bool CarryUnfinishedLine(Chunk* chunk, Chunk* next) {
  const char* bytes = chunk->bytes.get();
  const void* lf = memrchr(bytes, '\n', chunk->size);
  if (lf == nullptr) {
    chunk->ends_mid_line = true;
    return true;
  }
  const size_t cut = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
  next->size = chunk->size - cut;
  std::memcpy(next->bytes.get(), bytes + cut, next->size);
  chunk->size = cut;
  return false;
}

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

}  // namespace uritally
