// What scanning a log yields: the tally, the count of lines skipped for
// lack of fields, and the failure that ended the scan early, if any.
#ifndef URITALLY_ANALYSIS_SCAN_OUTCOME_H_
#define URITALLY_ANALYSIS_SCAN_OUTCOME_H_

#include <cstdint>

#include "analysis/line_notes.h"
#include "analysis/tally.h"
#include "common/status.h"

namespace uritally {

struct ScanOutcome {
  Counts counts;            ///< the tally `counts`
  int64_t short_lines = 0;  ///< non-empty lines without the needed fields
  LineNotes notes;          ///< the notes on unusable lines, in the input's order
  Status status;            ///< a read failure; the tally is then incomplete
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_SCAN_OUTCOME_H_
