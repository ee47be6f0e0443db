// SPDX-License-Identifier: Apache-2.0
// What scanning a log yields: the tally, the notes on the lines it could
// not use, and the failure that ended the scan early, if any.
#ifndef URITALLY_SCAN_SCAN_OUTCOME_H_
#define URITALLY_SCAN_SCAN_OUTCOME_H_

#include <cstdint>
#include <vector>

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

/// Adds every count of `other` to `into` and leaves `other` empty, as
/// Counts::Merge does; a large tally's lookups run on two threads when a
/// second one can be started.
void MergeTallies(Counts* into, Counts&& other);

/// Joins the outcomes of scans of the stretches of one input, given in the
/// input's order: the tallies merge into one, the notes join in order and
/// the first failure wins. Every way of scanning in parallel ends here.
ScanOutcome MergeOutcomes(std::vector<ScanOutcome>& parts);

}  // namespace uritally

#endif  // URITALLY_SCAN_SCAN_OUTCOME_H_
