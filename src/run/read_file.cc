#include "run/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/duration.h"
#include "analysis/report.h"
#include "analysis/tally.h"
#include "common/out_of_memory.h"
#include "common/output.h"
#include "input/decoders/decoder.h"
#include "run/progress.h"
#include "scan/parallel_scan.h"
#include "scan/stream_scan.h"

namespace uritally {
namespace {

using Clock = std::chrono::steady_clock;

// Below this size a second thread costs more than it saves.
constexpr uint64_t kMinBytesPerThread = 8 << 20;

// The size asked of a pipe that the log comes through: the most that an
// unprivileged process may set by default.
constexpr int kPipeSize = 1 << 20;

// What the user is told, after the report, of the lines the count left out
// or took at the zero instant, with the number of the first of each kind so
// that a wrong position or a change of format can be found in the log.
std::string NotesText(const LineNotes& notes) {
  std::string text;
  if (notes.short_lines > 0) {
    text += "注意：" + std::to_string(notes.short_lines) + " 行字段数不足，未计入统计（首例：第 " +
            std::to_string(notes.first_short_line) + " 行）\n";
  }
  if (notes.bad_times > 0) {
    text += "注意：" + std::to_string(notes.bad_times) +
            " 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC（首例：第 " +
            std::to_string(notes.first_bad_time_line) + " 行）\n";
  }
  return text;
}

// Ranks the tally, measures the run time and writes the report, or turns a
// failed scan into the message for the user.
Status Finish(ScanOutcome& outcome, Clock::time_point start, const std::string& name,
              unsigned threads, const Outputs& outputs) {
  if (outcome.status.code() == Status::kOutOfMemory) return outcome.status;
  if (!outcome.status.ok()) {
    return outcome.status.WithContext("读取日志文件失败：" + name + "：");
  }
  // The index is of no use to the ranking, and a large one is worth freeing
  // before the ranking takes its memory.
  outcome.counts.DropIndex();
  Ranking ss = Rank(outcome.counts, threads);
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  Status s = WriteReport(outputs.report_fd, Banner(FormatDuration(elapsed.count())), ss, threads);
  if (s.code() == Status::kBrokenPipe) return s;
  if (!s.ok()) return Status::IoError("写入报告失败：" + s.message());
  // The report is complete; a failure to add the notes changes nothing.
  const std::string notes = NotesText(outcome.notes);
  if (!notes.empty()) (void)WriteAll(outputs.note_fd, notes);
  return Status::Ok();
}

// Reads the first bytes of a stream, to see whether they announce
// compressed data, and hands them back to be read again.
Status PeekHead(FdSource& source, std::string* head) {
  head->assign(kMagicBytes, '\0');
  size_t have = 0;
  while (have < head->size()) {
    size_t got = 0;
    Status s = source.Read(head->data() + have, head->size() - have, &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    have += got;
  }
  head->resize(have);
  source.Unread(*head);
  return Status::Ok();
}

Status AnalyzeOpenLog(int fd, const std::string& name, const ScanSettings& settings,
                      unsigned threads, const Outputs& outputs, Clock::time_point start) {
  std::atomic<uint64_t> bytes_read{0};
  struct stat st {};
  // A regular file is read by offset, from its start; standard input that
  // a script has already read into is read on from where it stands.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0;
  const uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  // A compressed file counts its compressed bytes against its size.
  ProgressLine progress(outputs.note_fd, &bytes_read, size);
  threads = std::max(1u, threads);

  ScanOutcome outcome;
  Compression compression = Compression::kNone;
  if (regular) {
    char head[kMagicBytes];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n > 0) compression = DetectCompression(std::string_view(head, static_cast<size_t>(n)));
  }
  if (regular && compression == Compression::kNone) {
    const unsigned scanners =
        static_cast<unsigned>(std::clamp<uint64_t>(size / kMinBytesPerThread, 1, threads));
    outcome = ScanFileInParallel(fd, size, settings, scanners, &bytes_read);
    // Leave the descriptor where a reader with read() would have left it,
    // for whoever reads standard input next.
    (void)lseek(fd, static_cast<off_t>(outcome.read_to), SEEK_SET);
  } else {
    // A stream is read and decompressed on this thread and analysed on
    // the others.
    FdSource raw(fd, &bytes_read);
    // A larger pipe lets the writer run further ahead, so that the reader
    // takes a mebibyte per read rather than 64 KiB, with fewer switches
    // between the two. Where the system refuses, the pipe stays as it was.
    if (S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    if (!regular) {
      std::string head;
      outcome.status = PeekHead(raw, &head);
      compression = DetectCompression(head);
    }
    if (outcome.status.ok()) {
      std::unique_ptr<Source> decoder = NewDecoder(compression, &raw);
      // Decompressing keeps this thread busy, and a worker for every
      // thread would take turns with it; reading a pipe mostly waits. With
      // a single thread to run on, this one reads and analyses alone.
      const unsigned workers = decoder != nullptr || threads == 1 ? threads - 1 : threads;
      outcome = ScanStream(decoder != nullptr ? *decoder : raw, settings, workers);
    }
  }
  progress.Stop();
  return Finish(outcome, start, name, threads, outputs);
}

// The analysis with a failure to get memory, wherever it arose, turned
// into its status. By then every thread has ended, and no part of the report
// has been written: once writing it has begun, nothing more is allocated.
Status AnalyzeOpenLogCatching(int fd, const std::string& name, const ScanSettings& settings,
                              unsigned threads, const Outputs& outputs, Clock::time_point start) {
  try {
    return AnalyzeOpenLog(fd, name, settings, threads, outputs, start);
  } catch (const std::bad_alloc& e) {
    return OutOfMemoryStatus(e);
  }
}

}  // namespace

Status ReadFile(const std::string& filePath, const ScanSettings& settings, unsigned threads,
                const Outputs& outputs) {
  if (filePath == kStandardInput) {
    return AnalyzeOpenLogCatching(STDIN_FILENO, "标准输入", settings, threads, outputs,
                                  Clock::now());
  }
  // Whether the log exists is told by opening it, so that it cannot change
  // between the asking and the opening. A missing directory on the path
  // counts as a missing log; a file standing where a directory should be
  // is a failure to open it.
  int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return Status::NotFound("文件不存在");
  if (fd < 0) {
    return Status::IoError("无法打开日志文件：" + filePath + "：" + SystemReason(errno));
  }
  Status s = AnalyzeOpenLogCatching(fd, filePath, settings, threads, outputs, Clock::now());
  close(fd);
  return s;
}

Status AnalyzeSource(Source& source, const std::string& name, const ScanSettings& settings,
                     const Outputs& outputs) {
  try {
    Clock::time_point start = Clock::now();
    ScanOutcome outcome = ScanOnThisThread(source, settings);
    return Finish(outcome, start, name, 1, outputs);
  } catch (const std::bad_alloc& e) {
    return OutOfMemoryStatus(e);
  }
}

}  // namespace uritally
