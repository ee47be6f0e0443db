#include "merge/merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "analysis/duration.h"
#include "analysis/read_file.h"
#include "analysis/report.h"
#include "common/output.h"
#include "merge/merged_counts.h"
#include "merge/report_reader.h"

namespace uritally {

Status MergeReports(const std::vector<std::string>& inputs, int out_fd, unsigned threads) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  MergedCounts merged;
  for (const std::string& input : inputs) {
    Status s;
    if (input == kStandardInput) {
      s = ReadReportsFrom(STDIN_FILENO, "标准输入", &merged);
    } else {
      const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Status::IoError("无法打开报告文件：" + input + "：" + SystemReason(errno));
      s = ReadReportsFrom(fd, input, &merged);
      close(fd);
    }
    if (!s.ok()) return s;
  }
  const Ranking ss = merged.Rank(threads);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  Status s = WriteReport(out_fd, Banner(FormatDuration(elapsed)), ss, threads);
  if (s.code() == Status::kBrokenPipe) return s;
  if (!s.ok()) return Status::IoError("写入报告失败：" + s.message());
  return Status::Ok();
}

}  // namespace uritally
