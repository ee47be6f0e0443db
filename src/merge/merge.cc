// SPDX-License-Identifier: Apache-2.0
#include "merge/merge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/duration.h"
#include "analysis/report.h"
#include "common/output.h"
#include "common/shown_name.h"
#include "common/standard_descriptors.h"
#include "common/standard_input.h"
#include "input/same_file.h"
#include "merge/forms.h"
#include "merge/merged_counts.h"
#include "merge/report_reader.h"
#include "report/report_writer.h"

namespace uritally {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` has a byte to read, or has come to its end.
void AwaitInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Status MergeReports(const std::vector<std::string>& inputs, const Shape& shape, int out_fd,
                    unsigned threads) {
  // The run time counts from the first byte of the first report: the wait
  // for the programs that write the reports (a login over ssh, a slow scan)
  // is theirs, not the merge's.
  Clock::time_point start;
  bool started = false;
  if (Status s = RefuseSameFiles(inputs, out_fd, InputKind::kReport); !s.ok()) return s;
  MergedCounts merged(shape.paths);
  Summary summary;
  summary.paths = shape.paths;
  for (const std::string& input : inputs) {
    const bool standard_input = input == kStandardInput;
    const int fd = standard_input ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Status::IoError("无法打开报告文件：" + ShownName(input) + "：" + SystemReason(errno));
    }
    // A name that leads to a standard descriptor the merge was started
    // without (/dev/stdin) opens its placeholder: it was closed, which is
    // not an empty input.
    if (struct stat st{};
        !standard_input && fstat(fd, &st) == 0 && ClosedStandardDescriptorOf(st) >= 0) {
      close(fd);
      return Status::IoError("读取报告失败：" + ShownName(input) + "：" + SystemReason(EBADF));
    }
    if (!started) {
      AwaitInput(fd);
      start = Clock::now();
      started = true;
    }
    Source source{ShownName(input), 0};
    Status s = ReadReportsFrom(fd, source.name, &merged, &source.reports);
    if (!standard_input) close(fd);
    if (!s.ok()) return s;
    summary.sources.push_back(std::move(source));
  }
  const Ranking ss = merged.Rank(threads);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  summary.run_time = FormatDuration(elapsed);
  summary.run_time_ns = elapsed;
  // The report as it always was goes out the way uritally's does.
  const bool report = shape.form == Form::kText && !shape.top;
  Status s;
  if (report) {
    s = WriteReport(out_fd, Banner(summary.run_time), ss, threads);
  } else {
    Count(ss, shape.top.value_or(shape.form == Form::kHtml ? kPageRows : UINT64_MAX), &summary);
    s = WriteForm(out_fd, shape.form, summary, ss, threads);
  }
  if (s.code() == Status::kBrokenPipe) return s;
  if (!s.ok()) return Status::IoError("写入报告失败：" + s.message());
  return Status::Ok();
}

}  // namespace uritally
