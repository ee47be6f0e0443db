// The command line of uritally-merge: the reports to read, or a request for
// help.
#ifndef URITALLY_MERGE_MERGE_OPTIONS_H_
#define URITALLY_MERGE_MERGE_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace uritally {

/// The usage text of uritally-merge.
extern const std::string_view kMergeUsage;

struct MergeCommand {
  enum class Kind {
    kMerge,  ///< merge `inputs`
    kHelp,   ///< print the usage on standard output
    kError,  ///< print `error` and the usage on standard error
  };
  Kind kind = Kind::kMerge;
  std::vector<std::string> inputs;  ///< paths, "-" for standard input; never empty
  std::string error;                ///< for kError, a line naming the option
};

/// Reads the arguments after the program name. "-h" and "--help" ask for
/// help; any other argument that begins with a dash and is not "-" is an
/// unknown option, wherever it stands; "--" ends the options, and every
/// argument after it is a report. No report at all means standard input.
MergeCommand ParseMergeCommand(const std::vector<std::string>& args);

}  // namespace uritally

#endif  // URITALLY_MERGE_MERGE_OPTIONS_H_
