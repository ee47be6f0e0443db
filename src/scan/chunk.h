// SPDX-License-Identifier: Apache-2.0
// Chunks: a stream cut into buffers of whole lines, so that any thread can
// analyse any chunk, in any order, and the notes of the chunks joined in
// the stream's order are those of the whole stream.
//
// Every chunk begins where a line begins and holds whole lines only. A line
// longer than a chunk is reduced to the fields that the analysis needs by
// the thread that cuts the stream, and travels alone in a chunk of its own.
#ifndef URITALLY_SCAN_CHUNK_H_
#define URITALLY_SCAN_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/line_analyzer.h"
#include "analysis/long_line.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

struct Chunk {
  explicit Chunk(size_t chunk_size) : bytes(new char[chunk_size]), capacity(chunk_size) {}

  /// Empties the chunk for reuse.
  void Clear() {
    size = 0;
    number = 0;
    has_long_line = last = false;
  }

  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;      ///< bytes in use: whole lines
  uint64_t number = 0;  ///< 0, 1, 2 ... in the stream's order
  /// The chunk holds `long_line`, a line longer than a chunk, and no bytes.
  bool has_long_line = false;
  ReducedLine long_line;
  /// The stream ends with this chunk: its last line may lack a line feed.
  bool last = false;
};

/// Cuts the next chunk of `source` into `chunk`, after the bytes it already
/// holds (the unfinished line carried over from the chunk before), and
/// carries the unfinished line at its end over to the empty chunk `next`.
/// When the chunk fills up without a line feed, the line is longer than a
/// chunk: it is read on to its end and reduced with `reducer`, and what
/// follows it goes to `next`. Sets chunk->last when the source has ended.
Status CutChunk(Source& source, LineReducer& reducer, Chunk* chunk, Chunk* next);

/// Hands the lines of `chunk` to `analyzer`, and the requests held back to
/// the tally, as the chunk's buffer is about to be reused.
void AnalyzeChunk(const Chunk& chunk, LineAnalyzer& analyzer);

}  // namespace uritally

#endif  // URITALLY_SCAN_CHUNK_H_
