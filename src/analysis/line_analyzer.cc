#include "analysis/line_analyzer.h"

#include <algorithm>
#include <cstring>

#include "analysis/render.h"
#include "analysis/timestamp.h"

namespace uritally {
namespace {

uint64_t IndexOf(int64_t position) {
  return position < 0 ? UINT64_MAX : static_cast<uint64_t>(position);
}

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

// Appends `text` to *out without any `drop` byte.
void AppendWithout(std::string_view text, char drop, std::string* out) {
  for (;;) {
    size_t at = text.find(drop);
    out->append(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

LineAnalyzer::LineAnalyzer(const ScanSettings& settings, Counts* counts)
    : settings_(settings),
      counts_(counts),
      uri_index_(IndexOf(settings.uri_position)),
      time_index_(IndexOf(settings.time_position)),
      time2_index_(settings.time_position < 0 || settings.time_position == INT64_MAX
                       ? kNone
                       : static_cast<uint64_t>(settings.time_position) + 1) {
  if (time2_index_ == kNone) time_index_ = kNone;
  max_index_ = 0;
  for (uint64_t i : {uri_index_, time_index_, time2_index_}) {
    if (i != kNone) max_index_ = std::max(max_index_, i);
  }
}

void LineAnalyzer::AnalyzeLine(std::string_view line) {
  Field uri, time1, time2;
  if (uri_index_ != kNone) {
    const char* start = line.empty() ? "" : line.data();
    const char* const end = start + line.size();
    for (uint64_t k = 0;; ++k) {
      const char* stop = static_cast<const char*>(memchr(start, ' ', end - start));
      const bool last = stop == nullptr;
      if (last) stop = end;
      if (k == uri_index_ || k == time_index_ || k == time2_index_) {
        Field f{std::string_view(start, stop - start), true, k == 0, last};
        if (k == uri_index_) uri = f;
        if (k == time_index_) time1 = f;
        if (k == time2_index_) time2 = f;
      }
      if (last || k == max_index_) break;
      start = stop + 1;
    }
  }
  Decide(uri, time1, time2, line.empty());
}

void LineAnalyzer::Decide(const Field& uri, const Field& time1, const Field& time2,
                          bool empty_line) {
  if (!uri.found) {
    if (!empty_line) ++short_lines_;
    return;
  }
  std::string_view uri_text = Render(uri.raw, uri.first, uri.last, &uri_text_);
  if (uri_text == "/" || uri_text == "/favicon.ico") return;
  if (!time1.found || !time2.found) {
    if (!empty_line) ++short_lines_;
    return;
  }
  int64_t t = TimeOf(time1, time2);
  if (t >= settings_.start_time && t <= settings_.end_time) AddRequest(*counts_, uri_text);
}

int64_t LineAnalyzer::TimeOf(const Field& time1, const Field& time2) {
  time_text_.clear();
  AppendWithout(Render(time1.raw, time1.first, time1.last, &render_scratch_), '[', &time_text_);
  time_text_.push_back(' ');
  AppendWithout(Render(time2.raw, time2.first, time2.last, &render_scratch_), ']', &time_text_);
  // Neighbouring lines mostly share their timestamp: parse each text once.
  if (!have_last_time_ || time_text_ != last_time_text_) {
    last_time_ = TimestampOrZero(time_text_);
    last_time_text_ = time_text_;
    have_last_time_ = true;
  }
  return last_time_;
}

void LineAnalyzer::BeginLine() {
  piece_field_ = 0;
  piece_bytes_ = 0;
  piece_last_byte_ = 0;
  piece_uri_.clear();
  piece_time1_.clear();
  piece_time2_.clear();
}

void LineAnalyzer::FeedLine(std::string_view piece) {
  if (piece.empty()) return;
  piece_bytes_ += piece.size();
  piece_last_byte_ = piece.back();
  while (!piece.empty()) {
    size_t space = piece.find(' ');
    std::string_view part = piece.substr(0, space);
    // Keep only the bytes of the fields that the analysis reads.
    if (piece_field_ == uri_index_) piece_uri_.append(part);
    if (piece_field_ == time_index_) piece_time1_.append(part);
    if (piece_field_ == time2_index_) piece_time2_.append(part);
    if (space == std::string_view::npos) return;
    piece.remove_prefix(space + 1);
    ++piece_field_;
  }
}

void LineAnalyzer::EndLine(bool ended_by_line_feed) {
  const uint64_t last = piece_field_;
  if (ended_by_line_feed && piece_bytes_ > 0 && piece_last_byte_ == '\r') {
    // The carriage return before the line feed is no part of the line; it
    // stands at the end of the last field.
    --piece_bytes_;
    if (last == uri_index_) piece_uri_.pop_back();
    if (last == time_index_) piece_time1_.pop_back();
    if (last == time2_index_) piece_time2_.pop_back();
  }
  auto field = [last](const std::string& bytes, uint64_t index) {
    Field f;
    if (index != kNone && index <= last) f = {bytes, true, index == 0, index == last};
    return f;
  };
  Decide(field(piece_uri_, uri_index_), field(piece_time1_, time_index_),
         field(piece_time2_, time2_index_), piece_bytes_ == 0);
}

}  // namespace uritally
