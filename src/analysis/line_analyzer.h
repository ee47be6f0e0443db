// SPDX-License-Identifier: Apache-2.0
// LineAnalyzer: takes the URI and the timestamp out of one log line and
// tallies the request when its instant lies in the window.
//
// A line is split into fields at every space (0x20) of its raw bytes; field
// k is what the quoted rendering makes of the bytes between the k-th and the
// (k+1)-th space, with the opening double quote on field 0 and the closing
// one on the last field. Only the fields that the settings name are located
// and rendered, and a field of plain printable ASCII is taken as it stands.
#ifndef URITALLY_ANALYSIS_LINE_ANALYZER_H_
#define URITALLY_ANALYSIS_LINE_ANALYZER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/line_notes.h"
#include "analysis/long_line.h"
#include "analysis/lookups_ahead.h"
#include "analysis/scan_settings.h"
#include "analysis/tally.h"

namespace uritally {

class LineAnalyzer {
 public:
  /// `counts` must outlive the analyzer.
  LineAnalyzer(const ScanSettings& settings, Counts* counts);

  /// Analyses one whole line: its bytes without the line feed that ends it
  /// and without a carriage return directly before that line feed. When
  /// `stable` is true, the bytes stay where they are until the next call of
  /// Flush(), so the analyzer may refer to them rather than copy them.
  void AnalyzeLine(std::string_view line, bool stable = false);

  /// Analyses the line that `rest` begins with, when the line feed that
  /// ends it lies in `rest`, and returns where that line feed stands; the
  /// bytes stay put as for a stable line. May decline, returning npos
  /// without analysing anything: the caller then finds the line's end and
  /// calls AnalyzeLine. A quick path for the usual settings.
  size_t AnalyzeLineAt(std::string_view rest);

  /// Notes the line that `rest` begins with, the next one to be analysed,
  /// when it begins with compressed data. AnalyzeLine and AnalyzeReduced
  /// look at their lines for it; a caller of AnalyzeLineAt calls it first
  /// when MayStartCompressed lets the line's first byte through.
  void NoteCompressed(std::string_view rest);

  /// Notes compressed data glued to text anywhere in a line: looks for a
  /// magic number in the line whose first binary byte stands at `at` of
  /// `bytes` (GluedFormatIn), once that line has been analysed. The last
  /// line analysed ends at `end`, past its line feed if it has one.
  void NoteBinary(std::string_view bytes, size_t at, size_t end);

  /// Counts the run of whole lines at the start of `rest` that cannot hold
  /// the URI's field, empty ones and lines with too few spaces, without
  /// analysing them one by one; the notes come out as if each had been
  /// analysed. Only lines that begin before the index `stop` are taken.
  /// Returns the index past the last line feed of the run (0 when the first
  /// line is not one of them, or has no line feed in `rest`).
  size_t SkipShortLines(std::string_view rest, uint64_t stop = UINT64_MAX);

  /// Analyses a line too long to hold at once, reduced to its needed
  /// fields by a LineReducer, as the whole line would have been.
  void AnalyzeReduced(const ReducedLine& line);

  const ScanSettings& settings() const { return settings_; }

  /// Adds the requests still held back to the tally. Call it before the
  /// bytes of lines given as stable change, and after the last line.
  void Flush();

  /// Whether fields are located 64 bytes at a time (AVX2) rather than 16.
  /// The wider blocks are used wherever the processor has them; tests turn
  /// them off to check the narrower ones. Not thread-safe: set it before
  /// any scan starts.
  static void UseWideBlocks(bool wide);

  /// The notes on the lines analysed since the last call (or since the
  /// start), which begin a new stretch. A scanner that hands the analyzer
  /// several stretches of an input, not in the input's order, takes the
  /// notes after each stretch and joins them in order with
  /// LineNotes::Append. It flushes, so that the next stretch starts
  /// with no URI held back from this one and looks at its first URI anew;
  /// the bytes of lines given as stable must still be there.
  LineNotes TakeNotes() {
    Flush();
    if (latest_in_raw_) KeepLatest();
    // The next stretch parses its first timestamp anew, though it may be
    // the last one of this stretch, so that its span takes it in.
    last_time_shape_ = -1;
    // Whether a line falls in the window is told per stretch, so that the
    // left-out lines in it come out the same however the input is cut.
    if (window_met_) notes_.left_out_in_window = -1;
    window_met_ = false;
    return std::exchange(notes_, LineNotes());
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;  // a position that selects no field
  static bool wide_blocks_;

  struct Field {
    std::string_view raw;  // the field's bytes, unrendered
    bool found = false;
    bool first = false;  // field 0: the rendering opens it with a double quote
    bool last = false;   // the last field: the rendering closes it with one
    bool plain = false;  // known to be of plain bytes, neither first nor last
  };

  void Locate(std::string_view line, Field* uri, Field* time1, Field* time2) const;
  // `line` is the whole line, for the notes' samples; empty for a reduced
  // line.
  void Decide(const Field& uri, const Field& time1, const Field& time2, bool empty_line,
              bool stable, std::string_view line);
  // The notes on lines out of the ordinary, out of the hot path: a
  // timestamp that does not parse, a counted URI field that does not begin
  // with '/'.
  void NoteShort(std::string_view line);
  void NoteBadTime(std::string_view line);
  // Counts a line that those two left out when it begins with '{'.
  void NoteJson(std::string_view line);
  void NoteOddUri(std::string_view uri, std::string_view line);
  // The earliest and latest timestamps, while none has fallen in the window.
  void SeeTime(const Field& time1, const Field& time2);
  void KeepLatest();
  void NoteEarliest(const Field& time1, const Field& time2);
  // The instant of the timestamp in the two fields, and whether it parsed;
  // TimeOfChanged when the fields are not those of the last timestamp, or
  // stand apart.
  bool TimeOf(const Field& time1, const Field& time2, int64_t* t);
  bool ParseTime(const Field& time1, const Field& time2, int64_t* t, bool* iso);
  bool ParseTimeSlowly(const Field& time1, const Field& time2, int64_t* t, bool* iso);
  // Counts a left-out line (`/`, `/favicon.ico`) whose timestamp lies in
  // the window.
  void NoteLeftOut(const Field& time1, const Field& time2);
  bool TimeOfChanged(const Field& time1, const Field& time2, int64_t* t);
  static int TimeShape(const Field& time1, const Field& time2) {
    return time1.first * 8 + time1.last * 4 + time2.first * 2 + time2.last;
  }
  void NewUri(std::string_view uri, bool stable);
  void EndRepeats();
  void Tally(std::string_view uri, bool stable);

  const ScanSettings settings_;
  Counts* counts_;
  uint64_t uri_index_;    // kNone when uri_position is negative
  uint64_t time_index_;   // kNone when time_position is negative or its next field
  uint64_t time2_index_;  // lies beyond the 64-bit range
  // The ordinals of the spaces around the needed fields (0 for the first
  // space of a line), ascending.
  static constexpr size_t kMaxWanted = 6;
  uint64_t wanted_[kMaxWanted] = {};
  size_t wanted_count_ = 0;
  bool wanted_run_ = false;  // the wanted ordinals follow one another
  // For the URI and the two halves of the timestamp: where in wanted_ the
  // spaces before and after the field stand.
  struct Around {
    size_t before = 0;  // unused for field 0
    size_t after = 0;
  };
  Around uri_around_, time_around_, time2_around_;
  LineNotes notes_;                       // since the last TakeNotes()
  const ReducedLine* reduced_ = nullptr;  // the line being decided, when reduced

  // Scratch space, kept between lines so that no line allocates.
  std::string uri_text_;
  std::string time_text_;
  std::string render_scratch_;
  // The last timestamp: its two raw fields, how they stood, and its instant.
  std::string last_time_raw_;
  int last_time_shape_ = -1;
  int64_t last_time_ = 0;
  bool last_time_parsed_ = false;  // false when last_time_ stands for a bad one
  bool last_time_iso_ = false;     // it was in the ISO 8601 form, in the first field
  bool raw_iso_ = false;           // the one in last_time_raw_ was
  // The last left-out line's timestamp, as the two above.
  std::string left_time_raw_;
  int left_time_shape_ = -1;
  int64_t left_time_ = 0;
  // Whether a timestamp in the window has been met in this stretch, on a
  // line that is not left out: the earliest and latest timestamps, and the
  // left-out lines in the window, are only told when none has, and are no
  // longer kept after.
  bool window_met_ = false;
  // Whether the latest timestamp's text is the one in last_time_raw_, not
  // yet copied to notes_.latest.
  bool latest_in_raw_ = false;

  // Neighbouring lines often ask for the same URI: the last URI tallied is
  // kept, and the requests for it that follow are counted here and added
  // to the tally at once, when a line asks for another URI or at the next
  // Flush(). `repeated_` lies in the caller's stable bytes or in
  // `repeated_own_`.
  std::string_view repeated_;
  std::string repeated_own_;
  bool has_repeated_ = false;
  int64_t repeats_ = 0;  // requests for `repeated_` after the one tallied

  // The tally is a large table that the processor's caches do not hold: a
  // request is held back while the memory its lookup reads is fetched.
  struct Pending {
    std::string own;  // the URI, when the caller's bytes do not stay
    Counts::Key key;  // its URI in the caller's stable bytes, or in `own`
  };
  LookupsAhead<Pending> ahead_;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_LINE_ANALYZER_H_
