// uritally-merge: sums the reports of uritally (from many servers, or many
// days) into one report, ranked the same way.
//
//   uritally-merge [REPORT ...]     "-", or no REPORT at all, reads standard input
//
// Exit status: 0 after the merged report; 1 when an input cannot be read or
// is not made of whole reports, or the report cannot be written.
#include <unistd.h>

#include <string>
#include <vector>

#include "common/standard_input.h"
#include "merge/merge.h"
#include "run/exit.h"

int main(int argc, char** argv) {
  std::vector<std::string> inputs(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (inputs.empty()) inputs.push_back(uritally::kStandardInput);
  return uritally::ExitStatus(uritally::MergeReports(inputs, STDOUT_FILENO));
}
