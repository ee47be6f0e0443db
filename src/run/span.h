// SPDX-License-Identifier: Apache-2.0
//
// The span of a run, for scripts: the earliest and latest timestamps that
// its logs hold and the requests its report counts, written after the
// report to the file that URITALLY_SPAN names. A script that keeps a report
// only when the logs cover the whole window reads it instead of reading the
// logs a second time.
#ifndef URITALLY_RUN_SPAN_H_
#define URITALLY_RUN_SPAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/line_notes.h"
#include "analysis/tally.h"
#include "common/status.h"

namespace uritally {

/// The environment variable that names the span's file.
inline constexpr char kSpanVariable[] = "URITALLY_SPAN";

struct RunSpan {
  bool timed = false;    ///< whether any timestamp parsed
  int64_t earliest = 0;  ///< Unix seconds; only when timed
  int64_t latest = 0;
  int64_t requests = 0;  ///< the requests the report counts
};

/// The span of the logs whose notes are `notes`, with the requests of
/// `counts`. Call it before the tally is ranked.
RunSpan SpanOf(const std::vector<LineNotes>& notes, const Counts& counts);

/// The file's text: three lines, `earliest N`, `latest N` (`-` for both when
/// no timestamp parsed) and `requests N`, in decimal.
std::string SpanText(const RunSpan& span);

/// Refuses a span's file that is one of `logs` (as named; "-" is standard
/// input), which writing it would destroy: nothing is read or written then.
Status RefuseSpanOnLog(const std::string& path, const std::vector<std::string>& logs);

/// Writes SpanText(span) to `path`, made or emptied first.
Status WriteSpan(const std::string& path, const RunSpan& span);

}  // namespace uritally

#endif  // URITALLY_RUN_SPAN_H_
