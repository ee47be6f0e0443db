// SPDX-License-Identifier: Apache-2.0
#include "run/span.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/output.h"
#include "common/shown_name.h"
#include "common/standard_input.h"

namespace uritally {

RunSpan SpanOf(const std::vector<LineNotes>& notes, const Counts& counts) {
  LineNotes all;
  // Folds the notes of all logs into one, so the span reaches across them, not just over the last.
  for (const LineNotes& n : notes) all.Append(n);
  RunSpan span;
  span.timed = all.spanned;
  span.earliest = all.first_instant;
  span.latest = all.last_instant;
  // The key is ignored: counts of 3 and 4 give 7 requests.
  counts.ForEach([&span](std::string_view, int64_t count) { span.requests += count; });
  return span;
}

std::string SpanText(const RunSpan& span) {
  // The dash keeps "no timestamp parsed" apart from a real timestamp of 0.
  const std::string earliest = span.timed ? std::to_string(span.earliest) : "-";
  const std::string latest = span.timed ? std::to_string(span.latest) : "-";
  return "earliest " + earliest + "\nlatest " + latest + "\nrequests " +
         std::to_string(span.requests) + "\n";
}

Status RefuseSpanOnLog(const std::string& path, const std::vector<std::string>& logs) {
  struct stat span {};
  // A path that does not exist yet passes, since WriteSpan creates it; so does a device or pipe,
  // which holds no contents to truncate.
  if (stat(path.c_str(), &span) != 0 || !S_ISREG(span.st_mode)) return Status::Ok();
  for (const std::string& log : logs) {
    struct stat st {};
    // Standard input is looked up by descriptor, so a log redirected into it is recognised too.
    const int got = log == kStandardInput ? fstat(STDIN_FILENO, &st) : stat(log.c_str(), &st);
    // Device and inode together identify a file, whatever symbolic or hard link names it.
    if (got == 0 && st.st_dev == span.st_dev && st.st_ino == span.st_ino) {
      return Status::IoError(std::string(kSpanVariable) + " 所指的文件就是日志文件：" +
                             ShownName(log));
    }
  }
  return Status::Ok();
}

Status WriteSpan(const std::string& path, const RunSpan& span) {
  const std::string failed =
      std::string("写入 ") + kSpanVariable + " 失败：" + ShownName(path) + "：";
  // O_TRUNC drops the old contents at once, even if the write then fails.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::IoError(failed + SystemReason(errno));
  Status s = WriteAll(fd, SpanText(span));
  // close runs first in the condition, so the descriptor is released after a failed write too,
  // whose error then takes precedence.
  if (close(fd) != 0 && s.ok()) return Status::IoError(failed + SystemReason(errno));
  if (!s.ok()) return Status::IoError(failed + s.message());
  return Status::Ok();
}

}  // namespace uritally
