// uritally: counts the requests per URI that an access log records within a
// time window, and prints them ranked by count.
//
// Exit status: 0 after a report; 1 when the log is missing, cannot be read,
// memory runs out or the report cannot be written; 2 for a command line that
// does not give all five options well formed, a request for help, or a
// malformed URITALLY_THREADS.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "common/abs_path.h"
#include "common/cpu_count.h"
#include "common/output.h"
#include "common/standard_input.h"
#include "run/exit.h"
#include "run/read_file.h"
#include "settings.h"

namespace {

int Run(int argc, char** argv) {
  using uritally::Settings;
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
  if (uritally::Status t = uritally::ThreadsToUse(&threads); !t.ok()) {
    (void)WriteAll(STDERR_FILENO, t.message() + "\n");
    return 2;
  }

  const std::string filePath = s.f == uritally::kStandardInput ? s.f : uritally::AbsolutePath(s.f);

  uritally::ScanSettings scan;
  scan.start_time = s.start_time;
  scan.end_time = s.end_time;
  scan.time_position = s.time_position;
  scan.uri_position = s.uri_position;
  return uritally::ExitStatus(uritally::ReadFile(filePath, scan, threads));
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write then fails with EFBIG, and the report is
  // taken back, instead of the process being killed halfway through it.
  (void)signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc& e) {
    // What the analysis has not turned into a status already: the command
    // line, or a message.
    return uritally::ExitStatus(e);
  }
}
