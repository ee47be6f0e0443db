// SPDX-License-Identifier: Apache-2.0
// The notes that follow the report: what the user is told of the lines the
// count left out or took at the zero instant, of counted URI fields that do
// not look like URIs, and of a window that holds no line.
#ifndef URITALLY_RUN_NOTES_H_
#define URITALLY_RUN_NOTES_H_

#include <string>
#include <vector>

#include "analysis/line_analyzer.h"
#include "analysis/line_notes.h"
#include "analysis/tally.h"
#include "run/read_file.h"

namespace uritally {

/// What the user is told, after the report, of the lines the count left out
/// or took at the zero instant, with the first of each kind so that a wrong
/// position or a change of format can be found in the log; of the counted
/// URI fields that do not look like URIs; and of a window that holds no
/// line. Where most lines of an odd kind hold what was sought in another
/// field, that field's position is suggested. `notes` holds each log's, in
/// the order the logs were named; `counts` is the tally of them all.
std::string NotesText(const std::vector<LogName>& logs, const std::vector<LineNotes>& notes,
                      const Counts& counts, const ScanSettings& settings);

}  // namespace uritally

#endif  // URITALLY_RUN_NOTES_H_
