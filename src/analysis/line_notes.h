// LineNotes: what the scan tells the user about lines it could not use, for
// one stretch of the input: how many lines it held, how many lacked the
// needed fields and how many had a timestamp that does not parse, with the
// number of the first line of each kind; and the first line that begins
// with compressed data, for which the log is refused.
//
// Several threads scan stretches of one input; their notes are joined in
// the input's order, so that line numbers count from the input's first
// line whatever the number of threads.
#ifndef URITALLY_ANALYSIS_LINE_NOTES_H_
#define URITALLY_ANALYSIS_LINE_NOTES_H_

#include <cstdint>
#include <string_view>

namespace uritally {

struct LineNotes {
  uint64_t lines = 0;  ///< every line of the stretch, empty ones included

  int64_t short_lines = 0;        ///< non-empty lines without the needed fields
  uint64_t first_short_line = 0;  ///< 1-based within the stretch; 0 when none

  int64_t bad_times = 0;             ///< lines whose timestamp does not parse
  uint64_t first_bad_time_line = 0;  ///< 1-based within the stretch; 0 when none

  /// The first line that begins with a compressed format's magic number,
  /// 1-based within the stretch; 0 when none. `compressed_format` names it.
  uint64_t first_compressed_line = 0;
  std::string_view compressed_format = {};  // a static text

  /// Adds the notes of the stretch that directly follows this one.
  void Append(const LineNotes& next) {
    if (first_short_line == 0 && next.first_short_line != 0) {
      first_short_line = lines + next.first_short_line;
    }
    if (first_bad_time_line == 0 && next.first_bad_time_line != 0) {
      first_bad_time_line = lines + next.first_bad_time_line;
    }
    if (first_compressed_line == 0 && next.first_compressed_line != 0) {
      first_compressed_line = lines + next.first_compressed_line;
      compressed_format = next.compressed_format;
    }
    lines += next.lines;
    short_lines += next.short_lines;
    bad_times += next.bad_times;
  }

  bool operator==(const LineNotes&) const = default;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_LINE_NOTES_H_
