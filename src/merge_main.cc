// uritally-merge: sums the reports of uritally (from many servers, or many
// days) into one report, ranked the same way.
//
//   uritally-merge [REPORT ...]     "-", or no REPORT at all, reads standard input
//
// Exit status: 0 after the merged report; 1 when an input cannot be read or
// is not made of whole reports, memory runs out, or the report cannot be
// written.
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "common/standard_input.h"
#include "merge/merge.h"
#include "run/exit.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> inputs(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (inputs.empty()) inputs.push_back(uritally::kStandardInput);
    return uritally::ExitStatus(uritally::MergeReports(inputs, STDOUT_FILENO));
  } catch (const std::bad_alloc& e) {
    // Nothing of the report has been written: it is written only once every
    // input has been read and ranked.
    return uritally::ExitStatus(e);
  }
}
