// SPDX-License-Identifier: Apache-2.0
// Writing a report to a descriptor: in large blocks, a long list with the
// lines of its second half made ahead on another thread, and a file cut
// back when the report cannot be written whole.
#ifndef URITALLY_REPORT_REPORT_WRITER_H_
#define URITALLY_REPORT_REPORT_WRITER_H_

#include <string_view>

#include "analysis/report.h"
#include "common/output.h"
#include "common/status.h"

namespace uritally {

/// The report's row maker (report/row_writer.h): "URI count\n". A URI
/// longer than a block is written as it stands, with its count after it.
struct ReportLine {
  size_t Bound(const kv& entry) const { return entry.Key.size() + kCountRoom; }
  char* Make(char* p, const kv& entry, size_t) const { return FormatLine(p, entry, true); }
  Status WriteLong(int fd, const kv& entry) const {
    if (Status s = WriteAll(fd, entry.Key); !s.ok()) return s;
    char count[kCountRoom];
    return WriteAll(
        fd, std::string_view(count, static_cast<size_t>(FormatLine(count, entry, false) - count)));
  }
};

/// Writes the banner and then "URI count\n" for every entry of `ss`; a long
/// list is made on two threads when `threads` allows more than one. When
/// `fd` is a regular file and writing fails, the file is cut back to the
/// length it had before, so that no part of a report is left to be taken
/// for a whole one.
/// Throws std::bad_alloc, having written nothing, when memory runs out.
Status WriteReport(int fd, std::string_view banner, const Ranking& ss, unsigned threads);

}  // namespace uritally

#endif  // URITALLY_REPORT_REPORT_WRITER_H_
