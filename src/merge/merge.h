// SPDX-License-Identifier: Apache-2.0
// MergeReports: the whole work of uritally-merge, from reading the reports
// to writing their sum.
#ifndef URITALLY_MERGE_MERGE_H_
#define URITALLY_MERGE_MERGE_H_

#include <string>
#include <vector>

#include "common/status.h"
#include "merge/shape.h"

namespace uritally {

/// Reads the reports in every input of `inputs` in turn (a path, or "-" for
/// standard input), sums the counts per URI and writes one report of the
/// sums to `out_fd` in the shape that `shape` gives (the report itself by
/// default, under a banner with the merge's own run time, counted from the
/// first byte of the first input to the end of the ranking), ranking and
/// writing on at most `threads` threads. On a
/// fault in any input nothing is written and the message for the user is
/// returned; a reader of `out_fd` that went away gives Status::BrokenPipe().
Status MergeReports(const std::vector<std::string>& inputs, const Shape& shape, int out_fd,
                    unsigned threads);

}  // namespace uritally

#endif  // URITALLY_MERGE_MERGE_H_
