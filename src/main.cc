// SPDX-License-Identifier: Apache-2.0
// uritally: counts the requests per URI that an access log records within a
// time window, and prints them ranked by count.
//
// The log of -f comes first; every argument after the options names one more,
// and the report counts them all.
//
// Exit status: 0 after a report; 1 when a log is missing, cannot be read,
// memory runs out or the report cannot be written; 2 for a command line that
// does not give all five options well formed, a request for help, standard
// input or any other stream named twice, or a malformed URITALLY_THREADS.
//
// When URITALLY_SPAN names a file, the earliest and latest timestamps of the
// logs and the requests counted are written to it after the report
// (run/span.h).
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/abs_path.h"
#include "common/cpu_count.h"
#include "common/large_alloc.h"
#include "common/output.h"
#include "common/standard_descriptors.h"
#include "common/standard_input.h"
#include "run/exit.h"
#include "run/read_file.h"
#include "run/span.h"
#include "settings.h"

namespace {

int Run(int argc, char** argv) {
  using uritally::Settings;
  using uritally::WriteAll;
  using Outcome = uritally::options::FlagSet::Outcome;

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string message;
  size_t operands = args.size();
  uritally::options::FlagSet::Details parsed;
  switch (uritally::flags().Parse(args, &message, &operands, &parsed)) {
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

  // An option among the logs is told whether or not one is missing: as a
  // log it is mostly a file that does not exist.
  const std::string after_logs = uritally::OptionsAfterLogs(args, parsed.stop, operands);
  const Settings& s = uritally::settings();
  if (s.f.empty() || s.start_time == 0 || s.end_time == 0 || s.time_position == 0 ||
      s.uri_position == 0) {
    (void)WriteAll(STDERR_FILENO, uritally::MissingOptions(parsed.given) + after_logs);
    uritally::usage();
    return 2;
  }
  (void)WriteAll(STDERR_FILENO, after_logs);

  unsigned threads = 1;
  if (uritally::Status t = uritally::ThreadsToUse(&threads); !t.ok()) {
    (void)WriteAll(STDERR_FILENO, t.message() + "\n");
    return 2;
  }

  // The log of -f comes first, then the arguments after the options, each
  // one more log: the files of a rotation, as the shell expands access.log*.
  std::vector<std::string> names = {s.f};
  names.insert(names.end(), args.begin() + static_cast<std::ptrdiff_t>(operands), args.end());
  // Standard input, or any other stream, named twice is refused as the
  // logs are opened.
  std::vector<uritally::LogName> logs;
  for (const std::string& named : names) {
    logs.push_back(
        {named == uritally::kStandardInput ? named : uritally::AbsolutePath(named), named});
  }

  uritally::ScanSettings scan;
  scan.start_time = s.start_time;
  scan.end_time = s.end_time;
  scan.time_position = s.time_position;
  scan.uri_position = s.uri_position;
  // A script learns from URITALLY_SPAN's file what span of time the logs
  // held and how many requests the report counts.
  uritally::Outputs outputs;
  if (const char* span = std::getenv(uritally::kSpanVariable); span != nullptr) outputs.span = span;
  return uritally::ExitStatus(uritally::ReadFiles(logs, scan, threads, outputs));
}

}  // namespace

int main(int argc, char** argv) {
  uritally::OccupyStandardDescriptors();
  // Past a file size limit a write then fails with EFBIG, and the report is
  // taken back, instead of the process being killed halfway through it.
  (void)signal(SIGXFSZ, SIG_IGN);
  // The memory of a log's decoder goes back to the system when the log ends.
  uritally::ReturnLargeBlocksWhenFreed();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc& e) {
    // What the analysis has not turned into a status already: the command
    // line, or a message.
    return uritally::ExitStatus(e);
  }
}
