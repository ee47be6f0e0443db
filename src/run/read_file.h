// ReadFile: the whole analysis of one log, from opening it to the report.
#ifndef URITALLY_RUN_READ_FILE_H_
#define URITALLY_RUN_READ_FILE_H_

#include <string>

#include "analysis/line_analyzer.h"
#include "common/standard_input.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

/// Where the report and the notes go.
struct Outputs {
  int report_fd = 1;  ///< the report
  int note_fd = 2;    ///< the note on skipped lines, and the progress line
};

/// Analyses the log at `filePath` (absolute; "-" for standard input) on at
/// most `threads` threads and writes the report. A regular file is scanned
/// by all of them; a stream, or a file compressed with gzip, zstd, xz or
/// bzip2, is read and decompressed on this thread and analysed by the
/// others. Returns a failure, with the message for the user, when the log
/// cannot be opened or read (nothing is written then) or the report cannot
/// be written; Status::NotFound when the log does not exist.
Status ReadFile(const std::string& filePath, const ScanSettings& settings, unsigned threads,
                const Outputs& outputs = {});

/// Analyses what `source` delivers on this thread alone, starting the run-time
/// clock now, and writes the report. `name` is the log's name in messages.
Status AnalyzeSource(Source& source, const std::string& name, const ScanSettings& settings,
                     const Outputs& outputs);

}  // namespace uritally

#endif  // URITALLY_RUN_READ_FILE_H_
