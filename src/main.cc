// uritally: counts the requests per URI that an access log records within a
// time window, and prints them ranked by count.
//
// Exit status: 0 after a report; 1 when the log is missing, cannot be read,
// memory runs out or the report cannot be written; 2 for a command line that
// does not give all five options well formed, a request for help, or a
// malformed URITALLY_THREADS.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "analysis/read_file.h"
#include "common/abs_path.h"
#include "common/cpu_count.h"
#include "common/out_of_memory.h"
#include "common/output.h"
#include "settings.h"

namespace {

int Run(int argc, char** argv) {
  using uritally::Settings;
  using uritally::Status;
  using uritally::WriteAll;
  using Outcome = uritally::options::FlagSet::Outcome;

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string message;
  switch (uritally::flags().Parse(args, &message)) {
    case Outcome::kError:
      (void)WriteAll(STDERR_FILENO, message);
      uritally::usage();
      return 2;
    case Outcome::kHelp:
      uritally::usage();
      return 2;
    case Outcome::kOk:
      break;
  }

  const Settings& s = uritally::settings();
  if (s.f.empty() || s.start_time == 0 || s.end_time == 0 || s.time_position == 0 ||
      s.uri_position == 0) {
    uritally::usage();
    return 2;
  }

  unsigned threads = 1;
  if (Status t = uritally::ThreadsToUse(&threads); !t.ok()) {
    (void)WriteAll(STDERR_FILENO, t.message() + "\n");
    return 2;
  }

  std::string filePath = uritally::kStandardInput;
  if (s.f != uritally::kStandardInput) {
    filePath = uritally::AbsolutePath(s.f);
    struct stat st;
    if (stat(filePath.c_str(), &st) != 0 && errno == ENOENT) {
      (void)WriteAll(STDOUT_FILENO, "文件不存在\n");
      return 1;
    }
  }

  uritally::ScanSettings scan;
  scan.start_time = s.start_time;
  scan.end_time = s.end_time;
  scan.time_position = s.time_position;
  scan.uri_position = s.uri_position;
  Status status = uritally::ReadFile(filePath, scan, threads);
  if (status.code() == Status::kBrokenPipe) return 1;  // the reader left: nothing to tell
  if (!status.ok()) {
    (void)WriteAll(STDERR_FILENO, status.message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc& e) {
    // What the analysis has not turned into a status already: the command
    // line, or a message. Written without asking for more memory.
    const char* text = uritally::OutOfMemoryText(e);
    (void)uritally::WriteAll(STDERR_FILENO, text);
    (void)uritally::WriteAll(STDERR_FILENO, "\n");
    return 1;
  }
}
