// Chunks: a stream cut into buffers of whole lines, so that threads other
// than the one that reads it can analyse it.
//
// A chunk holds whole lines, except that a line longer than a chunk flows
// through several chunks in pieces. All the pieces of one line must be
// handed to the same analyzer, in order.
#ifndef URITALLY_SCAN_CHUNK_H_
#define URITALLY_SCAN_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/line_analyzer.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

struct Chunk {
  explicit Chunk(size_t chunk_size) : bytes(new char[chunk_size]), capacity(chunk_size) {}

  /// Empties the chunk for reuse.
  void Clear() {
    size = 0;
    number = 0;
    starts_mid_line = ends_mid_line = last = false;
  }

  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;               ///< bytes in use
  uint64_t number = 0;           ///< 0, 1, 2 ... in the stream's order
  bool starts_mid_line = false;  ///< the first bytes continue the last chunk's line
  bool ends_mid_line = false;    ///< the last line continues in the next chunk
  bool last = false;             ///< the stream ends with this chunk
};

/// Fills `chunk` from `source` after the bytes it already holds, until it
/// is full or the source ends; *ended tells which.
Status FillChunk(Source& source, Chunk* chunk, bool* ended);

/// Cuts a full `chunk` after its last line feed and moves the unfinished
/// line behind it to the start of the empty chunk `next`. A chunk without
/// any line feed is a piece of a long line: it is marked so, and `next`
/// stays empty. Returns whether `next` begins in the middle of a line.
bool CarryUnfinishedLine(Chunk* chunk, Chunk* next);

/// Hands the lines of `chunk` to `analyzer`. A line that ends in a later
/// chunk is begun here and finished by the same analyzer; it belongs to
/// the chunk where it ends.
void AnalyzeChunk(const Chunk& chunk, LineAnalyzer& analyzer);

}  // namespace uritally

#endif  // URITALLY_SCAN_CHUNK_H_
