// Helpers for comparing reports, whose run time differs from run to run.
#ifndef URITALLY_TESTS_REPORT_MATCHERS_H_
#define URITALLY_TESTS_REPORT_MATCHERS_H_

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

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_REPORT_MATCHERS_H_
