// SPDX-License-Identifier: Apache-2.0
// uritally-merge: sums the reports of uritally (from many servers, or many
// days) into one report, ranked the same way.
//
//   uritally-merge [--top N] [--paths] [--format FORM] [--] [REPORT ...]
//   uritally-merge -h | --help | --version
// "-", or no REPORT at all, reads standard input.
//
// Exit status: 0 after the merged report, the help text or the version; 1 when an input
// cannot be read or is not made of whole reports, memory runs out, or the
// report cannot be written; 2 for an unknown option or a malformed value, standard input or any
// other stream named twice, or a malformed URITALLY_THREADS.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "common/cpu_count.h"
#include "common/output.h"
#include "common/standard_descriptors.h"
#include "merge/merge.h"
#include "merge/merge_options.h"
#include "run/exit.h"

int main(int argc, char** argv) {
  uritally::OccupyStandardDescriptors();
  // Past a file size limit a write then fails with EFBIG, and the report is
  // taken back, instead of the process being killed halfway through it.
  (void)signal(SIGXFSZ, SIG_IGN);
  using Kind = uritally::MergeCommand::Kind;
  try {
    const uritally::MergeCommand command = uritally::ParseMergeCommand(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.kind) {
      case Kind::kHelp:
        return uritally::WriteAll(STDOUT_FILENO, uritally::kMergeUsage).ok() ? 0 : 1;
      case Kind::kVersion:
        return uritally::WriteAll(STDOUT_FILENO, uritally::kMergeVersion).ok() ? 0 : 1;
      case Kind::kError:
        (void)uritally::WriteAll(STDERR_FILENO, command.error + std::string(uritally::kMergeUsage));
        return 2;
      case Kind::kMerge:
        break;
    }
    unsigned threads = 1;
    if (uritally::Status t = uritally::ThreadsToUse(&threads); !t.ok()) {
      (void)uritally::WriteAll(STDERR_FILENO, t.message() + "\n");
      return 2;
    }
    return uritally::ExitStatus(
        uritally::MergeReports(command.inputs, command.shape, STDOUT_FILENO, threads));
  } catch (const std::bad_alloc& e) {
    // Nothing of the report has been written: it is written only once every
    // input has been read and ranked.
    return uritally::ExitStatus(e);
  }
}
