// SPDX-License-Identifier: Apache-2.0
#include "analysis/line_analyzer.h"

#include <algorithm>
#include <cstring>

#include "analysis/compressed_line.h"
#include "analysis/field_finder.h"
#include "analysis/field_shapes.h"
#include "analysis/timestamp.h"
#include "common/bytes.h"
#include "common/render.h"

namespace uritally {
namespace {

// The rendered text of a field: the raw bytes themselves when they render
// as they stand, otherwise their rendering in *scratch.
std::string_view Render(std::string_view raw, bool first, bool last, std::string* scratch) {
  if (!first && !last && IsPlainAscii(raw)) return raw;
  scratch->clear();
  if (first) scratch->push_back('"');
  AppendEscaped(raw, scratch);
  if (last) scratch->push_back('"');
  return *scratch;
}

// Appends `text` to *out without any `drop` byte, a stretch at a time.
void AppendWithout(std::string_view text, char drop, std::string* out) {
  for (size_t from = 0; from < text.size();) {
    size_t to = text.find(drop, from);
    if (to == std::string_view::npos) to = text.size();
    out->append(text.data() + from, to - from);
    from = to + 1;
  }
}

// Whether two URIs are the same. URIs that differ mostly differ in their
// length or near their end, in an id or a query: the last bytes are
// compared first.
inline bool SameUri(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return BytesEqual(a.data(), b.data(), a.size());
}

}  // namespace

LineAnalyzer::LineAnalyzer(const ScanSettings& settings, Counts* counts)
    : settings_(settings),
      counts_(counts),
      uri_index_(NeededFieldsOf(settings).uri),
      time_index_(NeededFieldsOf(settings).time1),
      time2_index_(NeededFieldsOf(settings).time2) {
  static_assert(NeededFields::kNoField == kNone);
  // The spaces that open and close the needed fields, in ascending order.
  for (uint64_t k : {uri_index_, time_index_, time2_index_}) {
    if (k == kNone) continue;
    if (k > 0) wanted_[wanted_count_++] = k - 1;
    wanted_[wanted_count_++] = k;
  }
  std::sort(wanted_, wanted_ + wanted_count_);
  wanted_count_ = static_cast<size_t>(std::unique(wanted_, wanted_ + wanted_count_) - wanted_);
  wanted_run_ = wanted_count_ > 0 && wanted_[wanted_count_ - 1] - wanted_[0] == wanted_count_ - 1;
  auto where = [&](uint64_t ordinal) {
    return static_cast<size_t>(std::find(wanted_, wanted_ + wanted_count_, ordinal) - wanted_);
  };
  for (auto [k, around] :
       {std::pair{uri_index_, &uri_around_}, std::pair{time_index_, &time_around_},
        std::pair{time2_index_, &time2_around_}}) {
    if (k == kNone) continue;
    if (k > 0) around->before = where(k - 1);
    around->after = where(k);
  }
}

bool LineAnalyzer::wide_blocks_ = HasWideBlocks();

void LineAnalyzer::UseWideBlocks(bool wide) { wide_blocks_ = wide && HasWideBlocks(); }

// Finds the fields that the analysis reads: the spaces around them are
// found sixteen or sixty-four bytes at a time, and only as far as the last
// of them. Whether a field renders as it stands is left to its rendering.
void LineAnalyzer::Locate(std::string_view line, Field* uri, Field* time1, Field* time2) const {
  const char* const begin = line.data();
  const size_t n = line.size();
  size_t at[kMaxWanted];
  SpaceFinder finder{wanted_, wanted_count_, wanted_run_, at};

  const bool all = FindSpaces(line, wide_blocks_, &finder);

  // Unless the wanted spaces were all found, the scan went to the end of
  // the line, and `seen` counts all of its spaces.
  auto field = [&](uint64_t k, const Around& around) {
    Field f;
    if (k == kNone || (!all && k > finder.seen)) return f;
    const size_t start = k == 0 ? 0 : at[around.before] + 1;
    const bool closed = all || k < finder.seen;
    const size_t end = closed ? at[around.after] : n;
    f.raw = std::string_view(begin + start, end - start);
    f.found = true;
    f.first = k == 0;
    f.last = !closed;
    return f;
  };
  *uri = field(uri_index_, uri_around_);
  *time1 = field(time_index_, time_around_);
  *time2 = field(time2_index_, time2_around_);
}

size_t LineAnalyzer::AnalyzeLineAt(std::string_view rest) {
  if (wanted_run_ && wide_blocks_) {
    size_t at[kMaxWanted];
    const size_t end = FindRunAndLineEnd(rest.data(), rest.size(), wanted_[0], wanted_count_, at);
    if (end != kNoLine) {
      // Every wanted space stands before the line feed, so every needed
      // field is closed by one and none is the last: a carriage return
      // before the line feed is in none of them.
      auto field = [&](uint64_t k, const Around& around) {
        Field f;
        if (k == kNone) return f;
        const size_t start = k == 0 ? 0 : at[around.before] + 1;
        f.raw = std::string_view(rest.data() + start, at[around.after] - start);
        f.found = true;
        f.first = k == 0;
        return f;
      };
      Field uri = field(uri_index_, uri_around_);
      if (uri.found && !uri.first) {
        const size_t readable = rest.size() - static_cast<size_t>(uri.raw.data() - rest.data());
        uri.plain = IsPlainAsciiNear(uri.raw, readable);
      }
      Decide(uri, field(time_index_, time_around_), field(time2_index_, time2_around_), false,
             /*stable=*/true, std::string_view(rest.data(), end));
      return end;
    }
  }
  return std::string_view::npos;
}

size_t LineAnalyzer::SkipShortLines(std::string_view rest, uint64_t stop) {
  // A line needs as many spaces as the URI's field number for that field to
  // be there; without it the line is short, or merely counted when empty.
  ShortLines run;
  const size_t limit = stop < rest.size() ? static_cast<size_t>(stop) : rest.size();
  const size_t end =
      uritally::SkipShortLines(rest.data(), rest.size(), limit, uri_index_, wide_blocks_, &run);
  if (notes_.first_short_line == 0 && run.first_not_empty != 0) {
    notes_.first_short_line = notes_.lines + run.first_not_empty;
  }
  notes_.lines += run.lines;
  notes_.short_lines += static_cast<int64_t>(run.not_empty);
  return end;
}

void LineAnalyzer::NoteCompressed(std::string_view bytes) {
  if (notes_.first_compressed_line != 0) return;
  if (const char* format = CompressedFormatAt(bytes)) {
    notes_.first_compressed_line = notes_.lines + 1;
    notes_.compressed_format = format;
  }
}

void LineAnalyzer::NoteBinary(std::string_view bytes, size_t at, size_t end) {
  // Lines are noted in their order: a line found before is the first.
  if (notes_.first_compressed_line != 0) return;
  const void* before = memrchr(bytes.data(), '\n', at);
  const size_t start =
      before != nullptr ? static_cast<size_t>(static_cast<const char*>(before) - bytes.data()) + 1
                        : 0;
  const void* lf = memchr(bytes.data() + at, '\n', end - at);
  const size_t line_end =
      lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : end;
  size_t content_end = line_end;
  if (lf != nullptr && content_end > start && bytes[content_end - 1] == '\r') --content_end;
  const char* format = GluedFormatInLine(bytes.substr(start, content_end - start));
  if (format == nullptr) return;
  // The line's number: as many lines before the last one analysed as line
  // feeds end lines after it.
  const size_t last_feed = end > 0 && bytes[end - 1] == '\n' ? end - 1 : end;
  const auto later = static_cast<uint64_t>(
      std::count(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(last_feed), '\n'));
  notes_.first_compressed_line = notes_.lines - later;
  notes_.compressed_format = format;
}

void LineAnalyzer::AnalyzeLine(std::string_view line, bool stable) {
  if (!line.empty() && MayStartCompressed(line[0])) NoteCompressed(line);
  Field uri, time1, time2;
  if (uri_index_ != kNone) Locate(line, &uri, &time1, &time2);
  Decide(uri, time1, time2, line.empty(), stable, line);
}

namespace {

// Whether the `n` bytes at `a` and `b` are the same, inline: a timestamp of
// 16 to 32 bytes (the usual one spans 28) in four words, two of them
// overlapping the others.
__attribute__((always_inline)) inline bool SameTimeBytes(const char* a, const char* b, size_t n) {
  if (n < 16 || n > 32) return BytesEqual(a, b, n);
  auto word = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  return ((word(a) ^ word(b)) | (word(a + 8) ^ word(b + 8)) |
          (word(a + n - 16) ^ word(b + n - 16)) | (word(a + n - 8) ^ word(b + n - 8))) == 0;
}

}  // namespace

// Neighbouring lines mostly share their timestamp: when both raw fields,
// and where they stand in the line, are those of the last line, so is the
// instant, and so is whether it parsed. Within a line the two fields stand
// one space apart, as they do in the copy of the last ones, and are compared
// in one piece; that test is made here, inline, and the rest out of line.
__attribute__((always_inline)) inline bool LineAnalyzer::TimeOf(const Field& time1,
                                                                const Field& time2, int64_t* t) {
  const size_t span = time1.raw.size() + 1 + time2.raw.size();
  if (span == last_time_raw_.size() && TimeShape(time1, time2) == last_time_shape_ &&
      time1.raw.data() + time1.raw.size() + 1 == time2.raw.data() &&
      SameTimeBytes(time1.raw.data(), last_time_raw_.data(), span)) {
    *t = last_time_;
    return last_time_parsed_;
  }
  return TimeOfChanged(time1, time2, t);
}

__attribute__((always_inline)) inline void LineAnalyzer::Decide(const Field& uri,
                                                                const Field& time1,
                                                                const Field& time2, bool empty_line,
                                                                bool stable,
                                                                std::string_view line) {
  ++notes_.lines;
  if (!uri.found) {
    if (!empty_line) NoteShort(line);
    return;
  }
  std::string_view uri_text =
      uri.plain ? uri.raw : Render(uri.raw, uri.first, uri.last, &uri_text_);
  if (uri_text == "/" || uri_text == "/favicon.ico") {
    // Until a counted line falls in the window, the left-out ones that do
    // are counted: a window of nothing but them is told as such.
    if (!window_met_) [[unlikely]]
      NoteLeftOut(time1, time2);
    return;
  }
  if (!time1.found || !time2.found) {
    if (!empty_line) NoteShort(line);
    return;
  }
  int64_t t;
  if (!TimeOf(time1, time2, &t)) [[unlikely]] {
    NoteBadTime(line);
  }
  if (t >= settings_.start_time && t <= settings_.end_time) {
    // Only the raw bytes of the caller stay put; a rendering does not.
    if (has_repeated_ && SameUri(uri_text, repeated_)) {
      ++repeats_;
    } else {
      // A URI met again right after itself was looked at when first met.
      if (uri_text.empty() || uri_text.front() != '/') [[unlikely]] {
        NoteOddUri(uri_text, line);
      }
      NewUri(uri_text, stable && uri_text.data() == uri.raw.data());
    }
  }
}

__attribute__((always_inline)) inline void LineAnalyzer::NewUri(std::string_view uri, bool stable) {
  EndRepeats();
  Tally(uri, stable);
  if (stable) {
    repeated_ = uri;
  } else {
    repeated_own_.assign(uri);
    repeated_ = repeated_own_;
  }
  has_repeated_ = true;
}

__attribute__((noinline)) void LineAnalyzer::NoteShort(std::string_view line) {
  if (notes_.short_lines++ == 0) notes_.first_short_line = notes_.lines;
  NoteJson(line);
}

__attribute__((noinline, cold)) void LineAnalyzer::NoteBadTime(std::string_view line) {
  if (notes_.bad_times++ == 0) notes_.first_bad_time_line = notes_.lines;
  LineNotes::Sample(line, &notes_.bad_time_samples);
  NoteJson(line);
}

void LineAnalyzer::NoteJson(std::string_view line) {
  const char first = reduced_ != nullptr ? (reduced_->head.empty() ? '\0' : reduced_->head[0])
                                         : (line.empty() ? '\0' : line[0]);
  if (first != '{') return;
  if (notes_.json_lines++ == 0) notes_.first_json_line = notes_.lines;
}

__attribute__((noinline, cold)) void LineAnalyzer::NoteOddUri(std::string_view uri,
                                                              std::string_view line) {
  if (LooksLikeUri(uri)) return;
  if (notes_.first_odd_uri_line == 0) {
    notes_.first_odd_uri_line = notes_.lines;
    notes_.first_odd_uri.assign(uri);
  }
  LineNotes::Sample(line, &notes_.odd_uri_samples);
}

// Called with a changed timestamp in last_time_ and last_time_parsed_,
// while last_time_raw_ still holds the one before. In a log in time order
// each changed timestamp is the latest yet: its text is then left in
// last_time_raw_, and copied only when a timestamp that is not the latest
// is about to take its place.
inline void LineAnalyzer::SeeTime(const Field& time1, const Field& time2) {
  const bool in_window =
      last_time_parsed_ && last_time_ >= settings_.start_time && last_time_ <= settings_.end_time;
  const bool later =
      last_time_parsed_ && !in_window && (!notes_.timed || last_time_ > notes_.latest.instant);
  if (latest_in_raw_ && !later) KeepLatest();
  if (in_window) window_met_ = true;
  if (!later && (!last_time_parsed_ || in_window)) return;
  if (!notes_.timed || last_time_ < notes_.earliest.instant) NoteEarliest(time1, time2);
  if (later) {
    notes_.latest.instant = last_time_;
    latest_in_raw_ = true;
  }
  notes_.timed = true;
}

__attribute__((noinline)) void LineAnalyzer::KeepLatest() {
  // An ISO 8601 timestamp is its first field alone, which holds no space.
  notes_.latest.text.assign(
      raw_iso_ ? std::string_view(last_time_raw_).substr(0, last_time_raw_.find(' '))
               : std::string_view(last_time_raw_));
  latest_in_raw_ = false;
}

__attribute__((noinline)) void LineAnalyzer::NoteEarliest(const Field& time1, const Field& time2) {
  notes_.earliest.text.assign(time1.raw);
  if (!last_time_iso_) {
    notes_.earliest.text.push_back(' ');
    notes_.earliest.text.append(time2.raw);
  }
  notes_.earliest.instant = last_time_;
}

void LineAnalyzer::EndRepeats() {
  if (repeats_ > 0) counts_->Add(Counts::MakeKey(repeated_), repeats_);
  repeats_ = 0;
  has_repeated_ = false;
}

// Reads the timestamp of the two fields, in the access-log form across both
// or, in the first, in the ISO 8601 form within optional brackets; false
// when neither parses, *t then untouched. *iso tells which form it was.
__attribute__((always_inline)) inline bool LineAnalyzer::ParseTime(const Field& time1,
                                                                   const Field& time2, int64_t* t,
                                                                   bool* iso) {
  *iso = false;
  const int shape = TimeShape(time1, time2);
  const bool adjacent = time1.raw.data() + time1.raw.size() + 1 == time2.raw.data();
  // Mostly the two fields stand one space apart in the middle of the line,
  // with a bracket before the first and after the second: the text between
  // the brackets is parsed where it stands. When it parses, it holds only
  // bytes that render as themselves and no bracket, so it is the very text
  // that rendering the fields and dropping their brackets would give.
  if (shape == 0 && !time1.raw.empty() && !time2.raw.empty() && adjacent) {
    const char* from = time1.raw.data() + (time1.raw.front() == '[' ? 1 : 0);
    const char* to = time2.raw.data() + time2.raw.size() - (time2.raw.back() == ']' ? 1 : 0);
    if (from < to && ParseTimestamp(std::string_view(from, static_cast<size_t>(to - from)), t)) {
      return true;
    }
  }
  return ParseTimeSlowly(time1, time2, t, iso);
}

// The forms that the quick reading above does not take: an ISO 8601 field,
// and fields whose rendering differs from their bytes.
__attribute__((noinline)) bool LineAnalyzer::ParseTimeSlowly(const Field& time1, const Field& time2,
                                                             int64_t* t, bool* iso) {
  // An ISO 8601 text holds only bytes that render as themselves; the
  // quotes that the rendering puts on the first and the last field keep
  // those from parsing, so their bytes are not looked at.
  std::string_view one = time1.raw;
  if (one.starts_with('[')) one.remove_prefix(1);
  if (one.ends_with(']')) one.remove_suffix(1);
  if (HasIsoShape(one)) {
    *iso = !time1.first && !time1.last && ParseIsoTimestamp(one, t);
    return *iso;
  }
  time_text_.clear();
  AppendWithout(Render(time1.raw, time1.first, time1.last, &render_scratch_), '[', &time_text_);
  time_text_.push_back(' ');
  AppendWithout(Render(time2.raw, time2.first, time2.last, &render_scratch_), ']', &time_text_);
  return ParseTimestamp(time_text_, t);
}

// A left-out line's timestamp, read as a counted line's is but apart from
// the last one kept, so that the span and the notes on timestamps stay
// those of the counted lines.
__attribute__((noinline, cold)) void LineAnalyzer::NoteLeftOut(const Field& time1,
                                                               const Field& time2) {
  if (!time1.found || !time2.found) return;
  const size_t span = time1.raw.size() + 1 + time2.raw.size();
  const int shape = TimeShape(time1, time2);
  // Mostly the line shares its timestamp with the counted line before it.
  int64_t t = left_time_;
  if (span == last_time_raw_.size() && shape == last_time_shape_ &&
      BytesEqual(time1.raw.data(), last_time_raw_.data(), time1.raw.size()) &&
      BytesEqual(time2.raw.data(), last_time_raw_.data() + time1.raw.size() + 1,
                 time2.raw.size())) {
    t = last_time_;
  } else if (span != left_time_raw_.size() || shape != left_time_shape_ ||
             !BytesEqual(time1.raw.data(), left_time_raw_.data(), time1.raw.size()) ||
             !BytesEqual(time2.raw.data(), left_time_raw_.data() + time1.raw.size() + 1,
                         time2.raw.size())) {
    bool iso;
    left_time_ = kZeroInstant;
    (void)ParseTime(time1, time2, &left_time_, &iso);
    left_time_raw_.assign(time1.raw);
    left_time_raw_.push_back(' ');
    left_time_raw_.append(time2.raw);
    left_time_shape_ = shape;
    t = left_time_;
  }
  if (t >= settings_.start_time && t <= settings_.end_time) {
    ++notes_.left_out_in_window;
  }
}

// Stores the line's instant in *t, kZeroInstant when the timestamp does not
// parse, and returns whether it parsed.
bool LineAnalyzer::TimeOfChanged(const Field& time1, const Field& time2, int64_t* t) {
  const int shape = TimeShape(time1, time2);
  const size_t span = time1.raw.size() + 1 + time2.raw.size();
  const bool adjacent = time1.raw.data() + time1.raw.size() + 1 == time2.raw.data();
  // Fields one space apart have been compared with the last ones in TimeOf;
  // fields that stand apart are compared here, each with its part.
  if (!adjacent && shape == last_time_shape_ && span == last_time_raw_.size() &&
      BytesEqual(time1.raw.data(), last_time_raw_.data(), time1.raw.size()) &&
      BytesEqual(time2.raw.data(), last_time_raw_.data() + time1.raw.size() + 1,
                 time2.raw.size())) {
    *t = last_time_;
    return last_time_parsed_;
  }
  last_time_ = kZeroInstant;
  last_time_parsed_ = ParseTime(time1, time2, &last_time_, &last_time_iso_);
  if (last_time_parsed_) notes_.Span(last_time_);
  if (!window_met_) SeeTime(time1, time2);
  last_time_raw_.assign(time1.raw);
  last_time_raw_.push_back(' ');
  last_time_raw_.append(time2.raw);
  last_time_shape_ = shape;
  raw_iso_ = last_time_iso_;
  *t = last_time_;
  return last_time_parsed_;
}

void LineAnalyzer::Tally(std::string_view uri, bool stable) {
  Counts* const counts = counts_;
  ahead_.Push([counts](const Pending& oldest) { counts->Add(oldest.key); },
              [&](Pending& slot) {
                std::string_view kept = uri;
                if (!stable) {
                  slot.own.assign(uri);
                  kept = slot.own;
                }
                slot.key = Counts::MakeKey(kept);
                counts->Prefetch(slot.key);
              },
              [counts](const Pending& half) { counts->Warm(half.key); });
}

void LineAnalyzer::Flush() {
  EndRepeats();
  ahead_.Drain([this](const Pending& p) { counts_->Add(p.key); });
}

void LineAnalyzer::AnalyzeReduced(const ReducedLine& line) {
  NoteCompressed(line.head);
  const uint64_t last = line.last_field;
  auto field = [last](const std::string& bytes, uint64_t index) {
    Field f;
    if (index != kNone && index <= last) f = {bytes, true, index == 0, index == last};
    return f;
  };
  reduced_ = &line;
  Decide(field(line.uri, uri_index_), field(line.time1, time_index_),
         field(line.time2, time2_index_), line.size == 0, false, {});
  reduced_ = nullptr;
  if (line.glued != nullptr && notes_.first_compressed_line == 0) {
    notes_.first_compressed_line = notes_.lines;
    notes_.compressed_format = line.glued;
  }
}

}  // namespace uritally
