// SPDX-License-Identifier: Apache-2.0
#include "run/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/duration.h"
#include "analysis/ranking.h"
#include "analysis/report.h"
#include "analysis/tally.h"
#include "common/large_alloc.h"
#include "common/out_of_memory.h"
#include "common/output.h"
#include "common/shown_name.h"
#include "common/standard_descriptors.h"
#include "input/decoders/decoder.h"
#include "input/same_file.h"
#include "input/sniff.h"
#include "input/stream_reader.h"
#include "report/report_writer.h"
#include "run/notes.h"
#include "run/progress.h"
#include "run/span.h"
#include "scan/log_pool.h"

namespace uritally {
namespace {

using Clock = std::chrono::steady_clock;

// Below this size a second thread costs more than it saves.
constexpr uint64_t kMinBytesPerThread = 8 << 20;

// The message for a failure met while reading the log `name`.
Status ReadFailure(const Status& status, const std::string& name) {
  if (status.code() == Status::kOutOfMemory) return status;
  return status.WithContext("读取日志文件失败：" + name + "：");
}

// The refusal of a log with a line that begins with compressed data: two
// logs joined in one stream, the second of them compressed. What follows
// that line is not text, and would be counted as lines of garbage.
Status CompressedData(const LineNotes& notes) {
  if (notes.first_compressed_line == 0) return Status::Ok();
  return Status::Corruption(
      "第 " + std::to_string(notes.first_compressed_line) + " 行起是 " +
      std::string(notes.compressed_format) +
      " 压缩的数据，不是日志行；请把各个日志分别列在 -f 之后，不要拼接后读入");
}

// Ranks the tally, measures the run time and writes the report followed by
// `notes`.
Status Finish(Counts& counts, const std::string& notes, Clock::time_point start, unsigned threads,
              const Outputs& outputs) {
  // The index is of no use to the ranking, and a large one is worth freeing
  // before the ranking takes its memory.
  counts.DropIndex();
  Ranking ss = Rank(counts, Executor(threads));
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  Status s = WriteReport(outputs.report_fd, Banner(FormatDuration(elapsed.count())), ss, threads);
  if (s.code() == Status::kBrokenPipe) return s;
  if (!s.ok()) return Status::IoError("写入报告失败：" + s.message());
  // The report is complete; a failure to add the notes, a reader of them
  // that went away included, changes nothing.
  if (!notes.empty()) WriteBestEffort(outputs.note_fd, notes);
  return Status::Ok();
}

// A log opened and looked at, before any of it is read.
struct OpenLog {
  int fd = -1;
  bool owned = false;    // opened here, and closed when the run ends
  std::string name;      // in messages: as named, or 标准输入
  bool regular = false;  // a regular file, read by offset up to `size`
  bool fifo = false;
  uint64_t size = 0;
  Compression compression = Compression::kNone;  // known ahead for a regular file
  Status failure;                                // why it cannot be read, found before reading it
};

// The logs of one run, closed when it ends whatever way it ends.
class OpenLogs {
 public:
  OpenLogs() = default;
  OpenLogs(const OpenLogs&) = delete;
  OpenLogs& operator=(const OpenLogs&) = delete;
  ~OpenLogs() {
    for (const OpenLog& log : logs) {
      if (log.owned) close(log.fd);
    }
  }
  std::vector<OpenLog> logs;
};

// The refusal of a log that is a standard descriptor the run was started
// without, named "-" or by a name that leads to it (/dev/stdin): it was
// closed, which is not an empty log.
Status ClosedDescriptor(const std::string& name) {
  return ReadFailure(Status::IoError(SystemReason(EBADF)), name);
}

// Looks at an open log: what it is, its size, and for a regular file
// whether it is compressed. A directory, a closed standard descriptor and
// a compressed file cut short within its magic number are refused here
// with the message that reading them would give.
Status Inspect(OpenLog* log) {
  struct stat st {};
  if (fstat(log->fd, &st) != 0) return Status::Ok();  // the reading will tell
  if (S_ISDIR(st.st_mode)) return ReadFailure(Status::IoError(SystemReason(EISDIR)), log->name);
  if (ClosedStandardDescriptorOf(st) >= 0) return ClosedDescriptor(log->name);
  // A regular file is read by offset, from its start; standard input that
  // a script has already read into is read on from where it stands.
  log->regular = S_ISREG(st.st_mode) && lseek(log->fd, 0, SEEK_CUR) == 0;
  log->fifo = S_ISFIFO(st.st_mode);
  log->size = log->regular ? static_cast<uint64_t>(st.st_size) : 0;
  if (!log->regular) return Status::Ok();
  return ReadFailure(FileCompression(log->fd, &log->compression), log->name);
}

// Opens every log and looks at it, so that a run fails before any reading
// when a log is missing. Whether a log exists is told by opening it, so
// that it cannot change between the asking and the opening. A missing
// directory on the path counts as a missing log; a file standing where a
// directory should be is a failure to open it. A log is opened without
// waiting: a FIFO's writer may be waiting in turn for an earlier log to be
// read, and it is waited for where it is read. Each missing log is named
// on standard error with the other failures, in the order named, also when
// it is the only one (the report may be going to a file), and
// Status::NotFound is returned; otherwise every failure is kept with its
// log, to be told with those that reading finds.
Status OpenAll(const std::vector<LogName>& names, OpenLogs* open_logs) {
  std::vector<OpenLog>& logs = open_logs->logs;
  bool missing = false;
  for (const LogName& named : names) {
    OpenLog& log = logs.emplace_back();
    log.name = ShownName(named.named);
    if (named.path == kStandardInput) {
      // Standard input that the run was started without is not the file
      // that took its place.
      if (StandardDescriptorWasClosed(STDIN_FILENO)) {
        log.failure = ClosedDescriptor(log.name);
        continue;
      }
      log.fd = STDIN_FILENO;
    } else {
      log.fd = open(named.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (log.fd < 0 && errno == ENOENT) {
        missing = true;
        log.failure = Status::NotFound("文件不存在：" + log.name);
        continue;
      }
      if (log.fd < 0) {
        log.failure = Status::IoError("无法打开日志文件：" + log.name + "：" + SystemReason(errno));
        continue;
      }
      log.owned = true;
    }
    log.failure = Inspect(&log);
  }
  if (!missing) return Status::Ok();
  for (const OpenLog& log : logs) {
    if (!log.failure.ok()) (void)WriteAll(STDERR_FILENO, log.failure.message() + "\n");
  }
  return Status::NotFound("文件不存在");
}

// Tells every failure in `failures`, in order: each but the last on
// standard error, and returns the last (Ok when there is none).
Status TellFailures(std::vector<Status> failures) {
  if (failures.empty()) return Status::Ok();
  for (size_t i = 0; i + 1 < failures.size(); ++i) {
    (void)WriteAll(STDERR_FILENO, failures[i].message() + "\n");
  }
  return failures.back();
}

// A plain regular file that was shorter at the end of the scan than at its
// start has been cut short while it was read, though it may have grown back
// since: the lines read may be those of another content (logrotate's
// copytruncate empties the log in place, and the server writes on into it).
// A compressed file cut short fails in its decoder.
Status NotShrunk(const OpenLog& log) {
  struct stat st {};
  if (!log.regular || log.compression != Compression::kNone || fstat(log.fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) >= log.size) {
    return Status::Ok();
  }
  return ReadFailure(Status::IoError(kShrunkReason), log.name);
}

// Scans the logs side by side on `threads` threads, and writes the report
// of them all. A failure in any log leaves out the report; every log is
// read to its end all the same, so that every log that fails is told.
Status AnalyzeLogs(const std::vector<LogName>& names, OpenLogs* open_logs,
                   const ScanSettings& settings, unsigned threads, const Outputs& outputs,
                   Clock::time_point start) {
  std::vector<OpenLog>& logs = open_logs->logs;
  std::atomic<uint64_t> bytes_read{0};
  // A compressed file counts its compressed bytes against its size; a
  // stream among the logs leaves the total unknown.
  uint64_t total = 0;
  bool sized = true;
  for (const OpenLog& log : logs) {
    total += log.size;
    sized = sized && log.regular;
  }
  ProgressLine progress(outputs.note_fd, &bytes_read, sized ? total : 0);
  // Under a limit on the address space, as many threads as it has room
  // for: a run that one thread can make is made by any number.
  threads = ThreadsWithinAddressSpace(std::max(1u, threads));

  // The logs to scan: those that nothing refused before reading.
  std::vector<size_t> scanned;
  for (size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].failure.ok()) scanned.push_back(i);
  }
  std::vector<LogToScan> scans(scanned.size());
  std::vector<std::unique_ptr<LogStream>> streams(scanned.size());
  for (size_t k = 0; k < scanned.size(); ++k) {
    OpenLog& log = logs[scanned[k]];
    LogToScan& scan = scans[k];
    if (log.regular && log.compression == Compression::kNone) {
      scan.fd = log.fd;
      scan.size = log.size;
      // Below kMinBytesPerThread a range is not worth a thread of its own.
      scan.ranges = RangesFor(
          static_cast<unsigned>(std::clamp<uint64_t>(log.size / kMinBytesPerThread, 1, threads)));
      continue;
    }
    // The stream takes over the log's descriptor when the run opened it,
    // and closes it as soon as the log has been read.
    streams[k] = std::make_unique<LogStream>(
        log.fd, log.owned, log.fifo,
        log.regular ? std::optional<Compression>(log.compression) : std::nullopt, &bytes_read);
    log.owned = false;
    scan.stream = streams[k].get();
    // Reading a pipe or a terminal mostly waits, on a thread of its own so
    // that the other logs go on meanwhile, however few threads analyse:
    // streams fed in turn by one writer are then never waited for in turn.
    scan.blocking = !log.regular;
    if (scan.blocking) scan.stop_fd = streams[k]->MakeStoppable();
  }
  LogsOutcome outcome = ScanLogs(scans, settings, threads, &bytes_read);
  progress.Stop();

  std::vector<Status> failures;
  std::vector<LineNotes> notes;
  for (size_t i = 0, k = 0; i < logs.size(); ++i) {
    if (!logs[i].failure.ok()) {
      failures.push_back(logs[i].failure);
      continue;
    }
    const LogScan& scan = outcome.logs[k];
    Status s = scan.status.ok() ? CompressedData(scan.notes) : scan.status;
    s = s.ok() ? Status::Ok() : ReadFailure(s, logs[i].name);
    if (s.ok()) s = NotShrunk(logs[i]);
    if (!s.ok()) failures.push_back(std::move(s));
    // Leave a regular file's descriptor where a reader with read() would
    // have left it, for whoever reads standard input next.
    if (scans[k].stream == nullptr)
      (void)lseek(logs[i].fd, static_cast<off_t>(scan.read_to), SEEK_SET);
    notes.push_back(scan.notes);
    ++k;
  }
  if (!failures.empty()) return TellFailures(std::move(failures));
  const RunSpan span = outputs.span.empty() ? RunSpan() : SpanOf(notes, outcome.counts);
  Status done = Finish(outcome.counts, NotesText(names, notes, outcome.counts, settings), start,
                       threads, outputs);
  if (!done.ok() || outputs.span.empty()) return done;
  return WriteSpan(outputs.span, span);
}

// The analysis with a failure to get memory, wherever it arose, turned
// into its status. By then every thread has ended, and no part of the report
// has been written: once writing it has begun, nothing more is allocated.
Status AnalyzeLogsCatching(const std::vector<LogName>& names, OpenLogs* logs,
                           const ScanSettings& settings, unsigned threads, const Outputs& outputs,
                           Clock::time_point start) {
  try {
    return AnalyzeLogs(names, logs, settings, threads, outputs, start);
  } catch (const std::bad_alloc& e) {
    return OutOfMemoryStatus(e);
  }
}

}  // namespace

Status ReadFiles(const std::vector<LogName>& logs, const ScanSettings& settings, unsigned threads,
                 const Outputs& outputs) {
  std::vector<std::string> named;
  for (const LogName& log : logs) named.push_back(log.named);
  if (Status s = RefuseSameFiles(named, outputs.report_fd, InputKind::kLog); !s.ok()) return s;
  if (!outputs.span.empty()) {
    if (Status s = RefuseSpanOnLog(outputs.span, named); !s.ok()) return s;
  }
  OpenLogs open_logs;
  if (Status s = OpenAll(logs, &open_logs); !s.ok()) return s;
  return AnalyzeLogsCatching(logs, &open_logs, settings, threads, outputs, Clock::now());
}

Status AnalyzeSource(Source& source, const std::string& name, const ScanSettings& settings,
                     const Outputs& outputs) {
  try {
    Clock::time_point start = Clock::now();
    LogToScan log;
    log.stream = &source;
    LogsOutcome outcome = ScanLogs({log}, settings, 1);
    const LogScan& scan = outcome.logs[0];
    if (!scan.status.ok()) return ReadFailure(scan.status, name);
    if (Status s = CompressedData(scan.notes); !s.ok()) return ReadFailure(s, name);
    return Finish(outcome.counts, NotesText({{name, name}}, {scan.notes}, outcome.counts, settings),
                  start, 1, outputs);
  } catch (const std::bad_alloc& e) {
    return OutOfMemoryStatus(e);
  }
}

}  // namespace uritally
