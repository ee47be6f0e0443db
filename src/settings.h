// SPDX-License-Identifier: Apache-2.0
// The five command-line options of uritally and the usage text.
#ifndef URITALLY_SETTINGS_H_
#define URITALLY_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "options/flag_set.h"

namespace uritally {

/// The option values, named as on the command line. Written once, by the
/// option parser at start-up; only read afterwards.
struct Settings {
  std::string f;              ///< path of the access log; "-" for standard input
  int64_t start_time = 0;     ///< start of the window, Unix seconds, inclusive
  int64_t end_time = 0;       ///< end of the window, Unix seconds, inclusive
  int64_t time_position = 0;  ///< field holding the first half of the timestamp
  int64_t uri_position = 0;   ///< field holding the URI
};

/// The process's settings.
Settings& settings();

/// The parser with the five options registered against settings().
const options::FlagSet& flags();

/// The usage text: a header line, then every option with its help text.
std::string UsageText();

/// The line told when one of `args` from `operands` on, which are taken as
/// logs, names an option: it says that the options ended at args[stop]
/// (the first log, or "--") and that options go before the logs. Empty
/// otherwise.
std::string OptionsAfterLogs(const std::vector<std::string>& args, size_t stop, size_t operands);

/// The lines told before the usage text when an option is missing or zero
/// (empty for -f), which counts as not given: one naming those that are
/// missing, one those given as 0. `given` names the options read.
std::string MissingOptions(const std::vector<std::string>& given);

/// Writes the usage text to standard error.
void usage();

}  // namespace uritally

#endif  // URITALLY_SETTINGS_H_
