// SPDX-License-Identifier: Apache-2.0
// Lines too long to hold at once, reduced to what the analysis reads of
// them. A scan that meets a line longer than its buffer hands the line's
// pieces, in order, to a LineReducer, which keeps the bytes of the needed
// fields and the line's first bytes and drops the rest; the reduced line
// is then analysed as the whole line would have been
// (LineAnalyzer::AnalyzeReduced). The reduction needs no tally, so that
// the thread that reads a log can reduce its long lines and any thread
// analyse them.
#ifndef URITALLY_ANALYSIS_LONG_LINE_H_
#define URITALLY_ANALYSIS_LONG_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/compressed_line.h"
#include "analysis/scan_settings.h"

namespace uritally {

/// What the analysis reads of one line.
struct ReducedLine {
  std::string uri;    ///< the raw bytes of the URI's field
  std::string time1;  ///< and of the timestamp's two halves
  std::string time2;
  uint64_t last_field = 0;  ///< the ordinal of the line's last field
  uint64_t size = 0;        ///< the line's bytes, 0 for an empty line
  std::string head;         ///< its first kLineMagicBytes bytes
  /// The format of compressed data glued to text inside it, or null
  /// (GluedFormatInLine).
  const char* glued = nullptr;
};

class LineReducer {
 public:
  explicit LineReducer(const ScanSettings& settings) : fields_(NeededFieldsOf(settings)) {}

  /// Starts a new line.
  void Begin();
  /// Takes the next piece of the line.
  void Feed(std::string_view piece);
  /// Ends the line; `ended_by_line_feed` says whether a line feed ended it,
  /// so that a carriage return directly before it is dropped. The result
  /// stays until the next Begin.
  ReducedLine& End(bool ended_by_line_feed);

 private:
  const NeededFields fields_;
  ReducedLine line_;
  char last_byte_ = 0;
  GlueFinder glue_;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_LONG_LINE_H_
