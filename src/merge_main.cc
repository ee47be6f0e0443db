// uritally-merge: sums the reports of uritally (from many servers, or many
// days) into one report, ranked the same way.
//
//   uritally-merge [REPORT ...]     "-", or no REPORT at all, reads standard input
//
// Exit status: 0 after the merged report; 1 when an input cannot be read or
// is not made of whole reports, or the report cannot be written; 2 for a
// malformed URITALLY_THREADS.
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/read_file.h"
#include "common/cpu_count.h"
#include "common/output.h"
#include "merge/merge.h"

int main(int argc, char** argv) {
  unsigned threads = 1;
  if (uritally::Status t = uritally::ThreadsToUse(&threads); !t.ok()) {
    (void)uritally::WriteAll(STDERR_FILENO, t.message() + "\n");
    return 2;
  }
  std::vector<std::string> inputs(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (inputs.empty()) inputs.push_back(uritally::kStandardInput);
  uritally::Status s = uritally::MergeReports(inputs, STDOUT_FILENO, threads);
  if (s.code() == uritally::Status::kBrokenPipe) return 1;  // the reader left: nothing to tell
  if (!s.ok()) {
    (void)uritally::WriteAll(STDERR_FILENO, s.message() + "\n");
    return 1;
  }
  return 0;
}
