// What scanning a log yields: the tally, the notes on the lines it could
// not use, and the failure that ended the scan early, if any.
#ifndef URITALLY_SCAN_SCAN_OUTCOME_H_
#define URITALLY_SCAN_SCAN_OUTCOME_H_

#include <cstdint>

#include "analysis/line_notes.h"
#include "analysis/tally.h"
#include "common/status.h"

namespace uritally {

struct ScanOutcome {
  Counts counts;         ///< the tally `counts`
  LineNotes notes;       ///< lines without the needed fields or a timestamp
  Status status;         ///< a read failure; the tally is then incomplete
  uint64_t read_to = 0;  ///< for a file read by offset: the offset past the last byte used
};

}  // namespace uritally

#endif  // URITALLY_SCAN_SCAN_OUTCOME_H_
