// SPDX-License-Identifier: Apache-2.0
#include "report/report_writer.h"

#include "report/row_writer.h"

namespace uritally {

// Hands every ranked entry to WriteRows, with ReportLine as row maker and an empty tail.
Status WriteReport(int fd, std::string_view banner, const Ranking& ss, unsigned threads) {
  return WriteRows(fd, banner, ss, ss.size(), ReportLine{}, "", threads);
}

}  // namespace uritally
