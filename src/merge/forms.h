// SPDX-License-Identifier: Apache-2.0
//
// WriteForm: the merged report in the form that --format names, its first
// `summary.rows` entries listed. Every form but the text lists the URIs as
// the reports show them, cleaned (merge/escapes) and then escaped as the
// form needs, and carries the totals:
//
//   text    the report, then "（其余 N 个 URI，共 M 次请求）" when rows were
//           left out (no report of uritally ends so, and the merge refuses it)
//   tsv     "uri<TAB>count", a row per URI, "(N URIs left out)<TAB>M" when rows
//           were left out, and "(N URIs in total)<TAB>M"; the first cell of
//           the last rows holds spaces, which no URI of uritally's holds
//   csv     the same, comma-separated, a field quoted when it holds a comma
//           or a double quote (RFC 4180)
//   json    {"run_time":…,"run_time_ns":…,"paths":…,"requests":…,"uris":…,
//            "rest":{"uris":…,"requests":…},"ranking":[{"uri":…,"count":…},…]}
//           with one entry of the ranking a line
//   ndjson  {"uri":…,"count":…} a line, then the json form's object without
//           its ranking
//   html    a page (merge/html_page)
//
// With --paths, "URI" reads "路径" and "URIs" reads "paths".
#ifndef URITALLY_MERGE_FORMS_H_
#define URITALLY_MERGE_FORMS_H_

#include "analysis/ranking.h"
#include "common/status.h"
#include "merge/shape.h"
#include "merge/summary.h"

namespace uritally {

/// Writes `ss` to `fd` in `form`, on at most `threads` threads. When `fd`
/// is a regular file and writing fails, the file is cut back to the length
/// it had before. Throws std::bad_alloc, having written nothing, when
/// memory runs out.
Status WriteForm(int fd, Form form, const Summary& summary, const Ranking& ss, unsigned threads);

}  // namespace uritally

#endif  // URITALLY_MERGE_FORMS_H_
