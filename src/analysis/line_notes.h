// SPDX-License-Identifier: Apache-2.0
// LineNotes: what the scan tells the user about lines it could not use, for
// one stretch of the input: how many lines it held, how many lacked the
// needed fields and how many had a timestamp that does not parse, with the
// number of the first line of each kind; the first counted line whose URI
// field does not look like a URI; a few lines of each odd kind, kept whole
// so that the field that was meant can be found in them; and, while no line
// fell in the window, the earliest and latest timestamps that parsed;
// the earliest and latest instants of every timestamp that parsed, in the
// window or not; and the first line that begins with compressed data, for
// which the log is refused.
//
// Several threads scan stretches of one input; their notes are joined in
// the input's order, so that line numbers count from the input's first
// line whatever the number of threads.
#ifndef URITALLY_ANALYSIS_LINE_NOTES_H_
#define URITALLY_ANALYSIS_LINE_NOTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uritally {

/// A timestamp as the log writes it (its two fields, a space between) and
/// its instant in Unix seconds.
struct SeenTime {
  std::string text = {};
  int64_t instant = 0;

  bool operator==(const SeenTime&) const = default;
};

struct LineNotes {
  /// The most lines of one odd kind that a stretch, or an input, keeps.
  static constexpr size_t kMaxSamples = 8;
  /// The bytes of a kept line past which it is cut.
  static constexpr size_t kMaxSampleBytes = 4096;

  uint64_t lines = 0;  ///< every line of the stretch, empty ones included

  int64_t short_lines = 0;        ///< non-empty lines without the needed fields
  uint64_t first_short_line = 0;  ///< 1-based within the stretch; 0 when none

  int64_t bad_times = 0;                           ///< lines whose timestamp does not parse
  uint64_t first_bad_time_line = 0;                ///< 1-based within the stretch; 0 when none
  std::vector<std::string> bad_time_samples = {};  ///< the first of those lines

  /// The first counted line whose URI field does not look like a URI
  /// (1-based within the stretch; 0 when none), that field as rendered, and
  /// the first such lines. How many there are, the tally tells.
  uint64_t first_odd_uri_line = 0;
  std::string first_odd_uri = {};
  std::vector<std::string> odd_uri_samples = {};

  /// The earliest and latest timestamps that parsed, kept only while no
  /// line of the stretch fell in the window (`timed` says whether any
  /// was kept).
  bool timed = false;
  SeenTime earliest = {};
  SeenTime latest = {};

  /// The earliest and latest instants of every timestamp that parsed, in
  /// the window or not (`spanned` says whether any did): the stretch of
  /// time that the lines read cover.
  bool spanned = false;
  int64_t first_instant = 0;
  int64_t last_instant = 0;

  /// Widens the span to take in the instant `t`.
  void Span(int64_t t) {
    if (!spanned || t < first_instant) first_instant = t;
    if (!spanned || t > last_instant) last_instant = t;
    spanned = true;
  }

  /// Of the lines above (without the needed fields, or with a timestamp
  /// that does not parse), those that begin with '{', as a JSON log's do,
  /// and the first of them (1-based within the stretch; 0 when none).
  int64_t json_lines = 0;
  uint64_t first_json_line = 0;

  /// The lines of `/` and `/favicon.ico`, which are not counted, whose
  /// timestamp lies in the window; -1 when the timestamp of another line
  /// parsed and lies in the window (they are then not looked for).
  int64_t left_out_in_window = 0;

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
    if (first_json_line == 0 && next.first_json_line != 0) {
      first_json_line = lines + next.first_json_line;
    }
    if (first_odd_uri_line == 0 && next.first_odd_uri_line != 0) {
      first_odd_uri_line = lines + next.first_odd_uri_line;
      first_odd_uri = next.first_odd_uri;
    }
    AppendSamples(next.bad_time_samples, &bad_time_samples);
    AppendSamples(next.odd_uri_samples, &odd_uri_samples);
    if (next.timed) {
      if (!timed || next.earliest.instant < earliest.instant) earliest = next.earliest;
      if (!timed || next.latest.instant > latest.instant) latest = next.latest;
      timed = true;
    }
    if (next.spanned) {
      Span(next.first_instant);
      Span(next.last_instant);
    }
    lines += next.lines;
    short_lines += next.short_lines;
    bad_times += next.bad_times;
    left_out_in_window = left_out_in_window < 0 || next.left_out_in_window < 0
                             ? -1
                             : left_out_in_window + next.left_out_in_window;
    json_lines += next.json_lines;
  }

  /// Keeps `line` among `samples`, cut to kMaxSampleBytes, while they
  /// hold fewer than kMaxSamples.
  /// A reduced line (a line longer than a buffer) is not kept: it comes
  /// empty.
  static void Sample(std::string_view line, std::vector<std::string>* samples) {
    if (!line.empty() && samples->size() < kMaxSamples)
      samples->emplace_back(line.substr(0, kMaxSampleBytes));
  }

  bool operator==(const LineNotes&) const = default;

 private:
  static void AppendSamples(const std::vector<std::string>& next,
                            std::vector<std::string>* samples) {
    for (size_t i = 0; i < next.size() && samples->size() < kMaxSamples; ++i) {
      samples->push_back(next[i]);
    }
  }
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_LINE_NOTES_H_
