// Scanning a stream (a pipe, a terminal, decompressed data) on several
// threads: a thread of its own reads the stream and cuts it into chunks of
// whole lines, and workers analyse the chunks as they come, each into a
// tally of its own. The tallies merge as those of a parallel file scan do.
#ifndef URITALLY_SCAN_STREAM_SCAN_H_
#define URITALLY_SCAN_STREAM_SCAN_H_

#include <cstddef>

#include "analysis/line_analyzer.h"
#include "input/source.h"
#include "scan/scan_outcome.h"

namespace uritally {

/// The size of one chunk: large enough that a worker seldom waits for the
/// queue, small enough that the chunk is still in the shared cache when
/// a worker reads it.
inline constexpr size_t kStreamChunkSize = 512 * 1024;

/// Reads `source` to its end on a thread of its own and analyses it on
/// `workers` threads, the calling one among them. The result is the same as
/// one thread's, notes included. With no worker, this thread reads and
/// analyses alone; threads that cannot be started leave their work to the
/// others.
ScanOutcome ScanStream(Source& source, const ScanSettings& settings, unsigned workers,
                       size_t chunk_size = kStreamChunkSize);

}  // namespace uritally

#endif  // URITALLY_SCAN_STREAM_SCAN_H_
