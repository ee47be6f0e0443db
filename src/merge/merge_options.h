// SPDX-License-Identifier: Apache-2.0
// The command line of uritally-merge: the reports to read and the shape of
// the merged report, or a request for help or the version.
#ifndef URITALLY_MERGE_MERGE_OPTIONS_H_
#define URITALLY_MERGE_MERGE_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "merge/shape.h"

namespace uritally {

/// The usage text of uritally-merge.
extern const std::string_view kMergeUsage;

/// What --version prints: "uritally-merge VERSION\n".
extern const std::string_view kMergeVersion;

struct MergeCommand {
  enum class Kind {
    kMerge,    ///< merge `inputs`
    kHelp,     ///< print the usage on standard output
    kVersion,  ///< print kMergeVersion on standard output
    kError,    ///< print `error` and the usage on standard error
  };
  Kind kind = Kind::kMerge;
  std::vector<std::string> inputs;  ///< paths, "-" for standard input; never empty
  Shape shape;
  std::string error;  ///< for kError, a line naming the option
};

/// Reads the arguments after the program name, left to right. "-h" and
/// "--help" ask for help, "--version" for the version; "--top N",
/// "--format FORM" (also "--top=N", "--format=FORM") and "--paths" shape the
/// report, the last of each winning. Any other argument that begins with a
/// dash and is not "-" is an unknown option, wherever it stands, and a
/// malformed value is an error that names its option. "--" ends the
/// options, and every argument after it is a report. No report at all means
/// standard input.
MergeCommand ParseMergeCommand(const std::vector<std::string>& args);

}  // namespace uritally

#endif  // URITALLY_MERGE_MERGE_OPTIONS_H_
