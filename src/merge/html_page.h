// SPDX-License-Identifier: Apache-2.0
//
// WriteHtmlPage: the merged report as one self-contained page: the inputs
// it sums, the totals, and the ranking as a table with a bar per URI,
// proportional to its count, a filter box and rows sortable by count or
// URI. The page loads nothing: its style and script are inline and a
// Content-Security-Policy forbids anything else, so that it opens alike
// from a file and from a mail attachment, and without its script it is
// still the whole table. URIs are the reports' own, cleaned
// (merge/escapes) and escaped for HTML.
#ifndef URITALLY_MERGE_HTML_PAGE_H_
#define URITALLY_MERGE_HTML_PAGE_H_

#include "analysis/ranking.h"
#include "common/status.h"
#include "merge/summary.h"

namespace uritally {

/// Writes the page of the first `summary.rows` entries of `ss` to `fd`, as
/// WriteForm does.
Status WriteHtmlPage(int fd, const Summary& summary, const Ranking& ss, unsigned threads);

}  // namespace uritally

#endif  // URITALLY_MERGE_HTML_PAGE_H_
