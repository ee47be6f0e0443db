// SPDX-License-Identifier: Apache-2.0
// Cutting a source into lines for a LineAnalyzer.
//
// A line ends at a line feed, which is no part of it, nor is a carriage
// return directly before it; any other carriage return is data. The last
// line needs no line feed; an input that ends with one has no empty line
// after it. Lines of any length are analysed whole: a line longer than the
// buffer is reduced to its needed fields (LineReducer) as it is read.
#ifndef URITALLY_SCAN_LINE_SCANNER_H_
#define URITALLY_SCAN_LINE_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/line_analyzer.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

/// Which lines of a source belong to the scan. For a source that starts at
/// offset `begin` of the file (0 for a whole input), the lines whose first
/// byte lies in [begin, stop) are analysed. When `begin` > 0, the source
/// must start at `begin` - 1, so that the scan can tell whether a line
/// starts at `begin`.
struct ScanRange {
  uint64_t begin = 0;
  uint64_t stop = UINT64_MAX;
};

/// The buffer size of a scan: large enough that reads are few, small enough
/// to stay in the processor's cache.
inline constexpr size_t kScanBufferSize = 256 * 1024;

/// Hands `analyzer` the whole lines at the start of `bytes` that begin
/// before the index `stop`, as stable lines: each without its line feed and
/// without a carriage return directly before it. Returns the index past the
/// last line feed used, where the first line not handed over begins. Every
/// scan cuts its lines here; a line with no line feed in `bytes` is left to
/// the caller.
size_t AnalyzeWholeLines(std::string_view bytes, LineAnalyzer& analyzer,
                         uint64_t stop = UINT64_MAX);

/// Hands `analyzer` the input's last line, which has no line feed, and
/// looks at it for compressed data glued to the text, as
/// AnalyzeWholeLines does for the lines before it.
void AnalyzeLastLine(std::string_view line, LineAnalyzer& analyzer, bool stable = false);

/// Reads `source` to its end, or until the range's lines are done, and
/// hands every line to `analyzer`. When the source ends inside a line and
/// can read on (Source::ReadOn), the line is completed from what follows;
/// should no line feed come, it is left out. Returns the source's failure,
/// if any.
Status ScanLines(Source& source, LineAnalyzer& analyzer, const ScanRange& range = {},
                 size_t buffer_size = kScanBufferSize);

}  // namespace uritally

#endif  // URITALLY_SCAN_LINE_SCANNER_H_
