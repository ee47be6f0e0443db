// The notes that follow the report: what the user is told of the lines the
// count left out or took at the zero instant.
#ifndef URITALLY_RUN_NOTES_H_
#define URITALLY_RUN_NOTES_H_

#include <string>
#include <vector>

#include "analysis/line_notes.h"
#include "run/read_file.h"

namespace uritally {

/// What the user is told, after the report, of the lines the count left out
/// or took at the zero instant, with the first of each kind so that a wrong
/// position or a change of format can be found in the log. `notes` holds
/// each log's, in the order the logs were named.
std::string NotesText(const std::vector<LogName>& logs, const std::vector<LineNotes>& notes);

}  // namespace uritally

#endif  // URITALLY_RUN_NOTES_H_
