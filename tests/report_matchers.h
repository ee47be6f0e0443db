// SPDX-License-Identifier: Apache-2.0
// Helpers for comparing reports, whose run time differs from run to run,
// and the notes that follow them.
#ifndef URITALLY_TESTS_REPORT_MATCHERS_H_
#define URITALLY_TESTS_REPORT_MATCHERS_H_

#include <cstdint>
#include <string>

namespace uritally::testing {

/// `report` with the elapsed-time text of its banner replaced by "<t>".
inline std::string WithoutRunTime(std::string report) {
  const std::string label = "运行时间：";
  size_t at = report.find(label);
  if (at == std::string::npos) return report;
  at += label.size();
  size_t end = report.find('\n', at);
  if (end == std::string::npos) return report;
  return report.replace(at, end - at, "<t>");
}

/// The report that lists `lines` ("URI count\n" each) with the run time
/// replaced as above.
inline std::string Report(const std::string& lines) {
  return "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：<t>\n\n" + lines;
}

/// The note after the report on `n` lines that lack the needed fields, the
/// first of them at line `first`.
inline std::string ShortLinesNote(int64_t n, uint64_t first) {
  return "注意：" + std::to_string(n) + " 行字段数不足，未计入统计（首例：第 " +
         std::to_string(first) + " 行）\n";
}

/// The note after the report on `n` lines whose timestamp does not parse,
/// the first of them at line `first`.
inline std::string BadTimesNote(int64_t n, uint64_t first) {
  return "注意：" + std::to_string(n) +
         " 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 " + std::to_string(first) +
         " 行）\n";
}

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_REPORT_MATCHERS_H_
