// SPDX-License-Identifier: Apache-2.0
// ReadFiles: the whole analysis of the logs of one run, from opening them to
// the report.
#ifndef URITALLY_RUN_READ_FILE_H_
#define URITALLY_RUN_READ_FILE_H_

#include <string>
#include <vector>

#include "analysis/line_analyzer.h"
#include "common/standard_input.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally {

/// Where the report and the notes go.
struct Outputs {
  int report_fd = 1;  ///< the report
  int note_fd = 2;    ///< the note on skipped lines, and the progress line
  /// The file that the run's span goes to after the report (run/span.h);
  /// "" for none.
  std::string span = {};
};

/// A log named on the command line.
struct LogName {
  std::string path;   ///< what is opened: an absolute path, or "-" for standard input
  std::string named;  ///< as the user named it, for every message and note
};

/// Analyses the logs in `logs` (at least one) side by side on at most
/// `threads` threads and writes one report of them all: the sum of their
/// reports. The threads share the work of every log: a regular file's
/// ranges, the decompression of files compressed with gzip, zstd, xz or
/// bzip2, and the analysis of what they give; a pipe or a terminal is read
/// on a thread of its own. Every log is opened before
/// any is read. Returns Status::InvalidArgument for a stream named twice,
/// and a failure for a report that would go to one of the logs, before any
/// log is opened; Status::NotFound when a log does not exist (each missing
/// one is named on standard error), and a failure with
/// the message for the user when a log cannot be opened or read (nothing is
/// written then; with several such logs, each but the last is told on
/// standard error) or the report cannot be written.
Status ReadFiles(const std::vector<LogName>& logs, const ScanSettings& settings, unsigned threads,
                 const Outputs& outputs = {});

/// Analyses what `source` delivers as the one log of a run with one thread,
/// starting the run-time clock now, and writes the report with the
/// messages and notes of ReadFiles. `name` is the log's name in messages.
/// The tests use it to run a source of their own through the whole run.
Status AnalyzeSource(Source& source, const std::string& name, const ScanSettings& settings,
                     const Outputs& outputs);

}  // namespace uritally

#endif  // URITALLY_RUN_READ_FILE_H_
