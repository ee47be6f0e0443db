// uritally-merge: sums the reports of uritally (from many servers, or many
// days) into one report, ranked the same way.
//
//   uritally-merge [REPORT ...]     "-", or no REPORT at all, reads standard input
//
// Exit status: 0 after the merged report; 1 when an input cannot be read or
// is not made of whole reports, or the report cannot be written.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "analysis/read_file.h"
#include "common/output.h"
#include "merge/merge.h"

int main(int argc, char** argv) {
  // Past a file size limit a write then fails with EFBIG, and the report is
  // taken back, instead of the process being killed halfway through it.
  (void)signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> inputs(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (inputs.empty()) inputs.push_back(uritally::kStandardInput);
  uritally::Status s = uritally::MergeReports(inputs, STDOUT_FILENO);
  if (s.code() == uritally::Status::kBrokenPipe) return 1;  // the reader left: nothing to tell
  if (!s.ok()) {
    (void)uritally::WriteAll(STDERR_FILENO, s.message() + "\n");
    return 1;
  }
  return 0;
}
