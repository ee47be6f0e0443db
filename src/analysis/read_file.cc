#include "analysis/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "analysis/duration.h"
#include "analysis/report.h"
#include "analysis/tally.h"
#include "common/output.h"
#include "input/parallel_scan.h"
#include "input/progress.h"

namespace uritally {
namespace {

using Clock = std::chrono::steady_clock;

// Below this size a second thread costs more than it saves.
constexpr uint64_t kMinBytesPerThread = 8 << 20;

// Ranks the tally, measures the run time and writes the report, or turns a
// failed scan into the message for the user.
Status Finish(ScanOutcome& outcome, Clock::time_point start, const std::string& name,
              const Outputs& outputs) {
  if (!outcome.status.ok()) {
    return Status::IoError("读取日志文件失败：" + name + "：" + outcome.status.message());
  }
  // The index is of no use to the ranking, and a large one is worth freeing
  // before the ranking takes its memory.
  outcome.counts.DropIndex();
  Ranking ss = Rank(outcome.counts);
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  Status s = WriteReport(outputs.report_fd, Banner(FormatDuration(elapsed.count())), ss);
  if (s.code() == Status::kBrokenPipe) return s;
  if (!s.ok()) return Status::IoError("写入报告失败：" + s.message());
  if (outcome.short_lines > 0) {
    // The report is complete; a failure to add this note changes nothing.
    (void)WriteAll(outputs.note_fd,
                   "注意：" + std::to_string(outcome.short_lines) + " 行字段数不足，未计入统计\n");
  }
  return Status::Ok();
}

// Reads the first bytes of a stream to see whether it is gzip, and hands
// them back to be read again.
Status PeekMagic(FdSource& source, bool* gzip) {
  std::string head(2, '\0');
  size_t have = 0;
  while (have < head.size()) {
    size_t got = 0;
    Status s = source.Read(head.data() + have, head.size() - have, &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  *gzip = HasGzipMagic(head.data(), head.size());
  source.Unread(std::move(head));
  return Status::Ok();
}

Status AnalyzeOpenLog(int fd, const std::string& name, const ScanSettings& settings,
                      const Outputs& outputs, Clock::time_point start) {
  std::atomic<uint64_t> bytes_read{0};
  struct stat st {};
  // A regular file is read by offset, from its start; standard input that
  // a script has already read into is read on from where it stands.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0;
  const uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  ProgressLine progress(outputs.note_fd, &bytes_read, size);

  ScanOutcome outcome;
  bool gzip = false;
  char head[2];
  if (regular && !(pread(fd, head, 2, 0) == 2 && HasGzipMagic(head, 2))) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads =
        static_cast<unsigned>(std::clamp<uint64_t>(size / kMinBytesPerThread, 1, cores));
    outcome = ScanFileInParallel(fd, size, settings, threads, &bytes_read);
  } else {
    FdSource raw(fd, &bytes_read);
    outcome.status = PeekMagic(raw, &gzip);
    if (outcome.status.ok()) {
      if (gzip) {
        GzipSource unzipped(&raw);
        outcome = ScanOnThisThread(unzipped, settings);
      } else {
        outcome = ScanOnThisThread(raw, settings);
      }
    }
  }
  progress.Stop();
  return Finish(outcome, start, name, outputs);
}

}  // namespace

Status ReadFile(const std::string& filePath, const ScanSettings& settings, const Outputs& outputs) {
  if (filePath == kStandardInput) {
    return AnalyzeOpenLog(STDIN_FILENO, "标准输入", settings, outputs, Clock::now());
  }
  int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Status::IoError("无法打开日志文件：" + filePath + "：" + SystemReason(errno));
  }
  Status s = AnalyzeOpenLog(fd, filePath, settings, outputs, Clock::now());
  close(fd);
  return s;
}

Status AnalyzeSource(Source& source, const std::string& name, const ScanSettings& settings,
                     const Outputs& outputs) {
  Clock::time_point start = Clock::now();
  ScanOutcome outcome = ScanOnThisThread(source, settings);
  return Finish(outcome, start, name, outputs);
}

}  // namespace uritally
