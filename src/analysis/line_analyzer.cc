#include "analysis/line_analyzer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/timestamp.h"
#include "common/bytes.h"
#include "common/render.h"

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

// Appends `text` to *out without any `drop` byte, a stretch at a time.
void AppendWithout(std::string_view text, char drop, std::string* out) {
  for (size_t from = 0; from < text.size();) {
    size_t to = text.find(drop, from);
    if (to == std::string_view::npos) to = text.size();
    out->append(text.data() + from, to - from);
    from = to + 1;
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

namespace {

// Finds the spaces of a line whose ordinals (0 for the first space) are
// listed, in ascending order, in `wanted`, from the bits of the spaces of
// one block of the line after another.
struct SpaceFinder {
  const uint64_t* wanted;
  size_t count;
  bool run;           // the wanted ordinals follow one another
  size_t* at;         // where the wanted spaces found so far stand
  size_t found = 0;   // how many of them there are
  uint64_t seen = 0;  // spaces before the current block

  // Takes the spaces of the block at `base`; true once all are found.
  bool Take(uint64_t spaces, size_t base) {
    const auto here = static_cast<uint64_t>(__builtin_popcountll(spaces));
    if (run && found < count) {
      // From the first wanted space in this block on, each wanted one is
      // the next space: the bits before it are cleared, then the lowest
      // bits are taken one after another.
      if (wanted[found] - seen < here) {
        for (uint64_t skip = wanted[found] - seen; skip > 0; --skip) spaces &= spaces - 1;
        do {
          at[found++] = base + static_cast<size_t>(__builtin_ctzll(spaces));
          spaces &= spaces - 1;
        } while (found < count && spaces != 0);
      }
      seen += here;
      return found == count;
    }
    // The wanted ones not found yet all come at or after `seen`. The lowest
    // bit left is always the space numbered `ordinal`: the bits of the
    // spaces before a wanted one are cleared, then its bit is taken.
    uint64_t ordinal = seen;
    while (found < count && wanted[found] - seen < here) {
      for (uint64_t skip = wanted[found] - ordinal; skip > 0; --skip) spaces &= spaces - 1;
      at[found] = base + static_cast<size_t>(__builtin_ctzll(spaces));
      spaces &= spaces - 1;
      ordinal = wanted[found++] + 1;
    }
    seen += here;
    return found == count;
  }
};

#if defined(__x86_64__)
// Sixteen bytes at a time; every x86-64 processor has SSE2.
// The finder and the position are worked on in local copies, which the
// compiler keeps in registers: stores to the finder's `at` could otherwise
// change them, as far as it can tell.
bool Blocks16(const char* begin, size_t n, size_t* pos, SpaceFinder* finder) {
  const __m128i space = _mm_set1_epi8(' ');
  SpaceFinder f = *finder;
  size_t i = *pos;
  bool all = false;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
    auto spaces = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    if (spaces != 0 && f.Take(spaces, i)) {
      all = true;
      break;
    }
  }
  *finder = f;
  *pos = i;
  return all;
}

// The same, sixty-four bytes at a time, for processors with AVX2.
__attribute__((target("avx2"))) bool Blocks64(const char* begin, size_t n, size_t* pos,
                                              SpaceFinder* finder) {
  const __m256i space = _mm256_set1_epi8(' ');
  SpaceFinder f = *finder;
  size_t i = *pos;
  bool all = false;
  for (; i + 64 <= n; i += 64) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i + 32));
    const uint64_t spaces =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, space))) |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, space)))} << 32;
    if (spaces != 0 && f.Take(spaces, i)) {
      all = true;
      break;
    }
  }
  for (; !all && i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + i));
    auto spaces = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, space)));
    if (spaces != 0 && f.Take(spaces, i)) all = true;
    if (all) break;
  }
  *finder = f;
  *pos = i;
  return all;
}

// What RunAndLineEnd returns when it leaves the line to the general search.
constexpr size_t kNoLine = SIZE_MAX;

// The bits of the bytes among the 64 at p that equal `byte`.
__attribute__((target("avx2"))) uint64_t Marks64(const char* p, __m256i byte) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, byte))) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, byte)))} << 32;
}

// The usual case, in one pass over 64-byte blocks: the wanted spaces are a
// run of ordinals from `first` on. Finds the line feed that ends the line
// at `begin` and, before it, the `count` wanted spaces, whose places it
// stores in `at`; returns where the line feed stands. Blocks may reach past
// the line into the next ones, never past `avail`. Returns kNoLine when the
// line holds fewer wanted spaces or no line feed was found: the general
// search then takes the line again.
__attribute__((target("avx2"))) size_t RunAndLineEnd(const char* begin, size_t avail,
                                                     uint64_t first, size_t count, size_t* at) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  uint64_t next = first;  // the ordinal of the next wanted space, counted from this block
  size_t found = 0;
  size_t i = 0;
  for (; i + 64 <= avail; i += 64) {
    uint64_t spaces = Marks64(begin + i, space);
    const uint64_t feeds = Marks64(begin + i, line_feed);
    // Only the spaces before the line's own line feed count.
    if (feeds != 0) spaces &= (feeds & (0 - feeds)) - 1;
    const auto here = static_cast<uint64_t>(__builtin_popcountll(spaces));
    if (next >= here) {
      if (feeds != 0) return kNoLine;
      next -= here;
      continue;
    }
    // SpaceFinder::Take's run case, written out: through the finder this
    // pass costs a fifth more instructions.
    for (; next > 0; --next) spaces &= spaces - 1;
    do {
      at[found++] = i + static_cast<size_t>(__builtin_ctzll(spaces));
      spaces &= spaces - 1;
    } while (found < count && spaces != 0);
    if (feeds != 0)
      return found == count ? i + static_cast<size_t>(__builtin_ctzll(feeds)) : kNoLine;
    if (found == count) break;
  }
  if (found < count) return kNoLine;
  for (i += 64; i + 64 <= avail; i += 64) {
    const uint64_t feeds = Marks64(begin + i, line_feed);
    if (feeds != 0) return i + static_cast<size_t>(__builtin_ctzll(feeds));
  }
  const void* feed = i < avail ? std::memchr(begin + i, '\n', avail - i) : nullptr;
  return feed == nullptr ? kNoLine : static_cast<size_t>(static_cast<const char*>(feed) - begin);
}

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

}  // namespace

bool LineAnalyzer::wide_blocks_ =
#if defined(__x86_64__)
    HasAvx2();
#else
    false;
#endif

void LineAnalyzer::UseWideBlocks(bool wide) {
#if defined(__x86_64__)
  wide_blocks_ = wide && HasAvx2();
#else
  (void)wide;
#endif
}

// Finds the fields that the analysis reads: the spaces around them are
// found sixteen or sixty-four bytes at a time, and only as far as the last
// of them. Whether a field renders as it stands is left to its rendering.
void LineAnalyzer::Locate(std::string_view line, Field* uri, Field* time1, Field* time2) const {
  const char* const begin = line.data();
  const size_t n = line.size();
  size_t at[kMaxWanted];
  SpaceFinder finder{wanted_, wanted_count_, wanted_run_, at};

  size_t pos = 0;
  bool all = false;
#if defined(__x86_64__)
  all = wide_blocks_ ? Blocks64(begin, n, &pos, &finder) : Blocks16(begin, n, &pos, &finder);
#endif
  for (; !all && pos < n; ++pos) {
    if (begin[pos] == ' ') all = finder.Take(1, pos);
  }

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
#if defined(__x86_64__)
  if (wanted_run_ && wide_blocks_) {
    size_t at[kMaxWanted];
    const size_t end = RunAndLineEnd(rest.data(), rest.size(), wanted_[0], wanted_count_, at);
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
        uri.plain = IsPlainAsciiWide(uri.raw, readable);
      }
      Decide(uri, field(time_index_, time_around_), field(time2_index_, time2_around_), false,
             /*stable=*/true);
      return end;
    }
  }
#else
  (void)rest;
#endif
  return std::string_view::npos;
}

void LineAnalyzer::AnalyzeLine(std::string_view line, bool stable) {
  Field uri, time1, time2;
  if (uri_index_ != kNone) Locate(line, &uri, &time1, &time2);
  Decide(uri, time1, time2, line.empty(), stable);
}

__attribute__((always_inline)) inline void LineAnalyzer::Decide(const Field& uri,
                                                                const Field& time1,
                                                                const Field& time2, bool empty_line,
                                                                bool stable) {
  ++notes_.lines;
  if (!uri.found) {
    if (!empty_line && notes_.short_lines++ == 0) notes_.first_short_line = notes_.lines;
    return;
  }
  std::string_view uri_text =
      uri.plain ? uri.raw : Render(uri.raw, uri.first, uri.last, &uri_text_);
  if (uri_text == "/" || uri_text == "/favicon.ico") return;
  if (!time1.found || !time2.found) {
    if (!empty_line && notes_.short_lines++ == 0) notes_.first_short_line = notes_.lines;
    return;
  }
  int64_t t;
  if (!TimeOf(time1, time2, &t) && notes_.bad_times++ == 0) {
    notes_.first_bad_time_line = notes_.lines;
  }
  if (t >= settings_.start_time && t <= settings_.end_time) {
    // Only the raw bytes of the caller stay put; a rendering does not.
    Tally(uri_text, stable && uri_text.data() == uri.raw.data());
  }
}

// Stores the line's instant in *t, kZeroInstant when the timestamp does not
// parse, and returns whether it parsed.
bool LineAnalyzer::TimeOf(const Field& time1, const Field& time2, int64_t* t) {
  // Neighbouring lines mostly share their timestamp: when both raw fields,
  // and where they stand in the line, are those of the last line, so is the
  // instant, and so is whether it parsed.
  // Within a line the two fields stand one space apart, as they do in the
  // copy of the last ones, and are compared in one piece.
  const int shape = time1.first * 8 + time1.last * 4 + time2.first * 2 + time2.last;
  const size_t span = time1.raw.size() + 1 + time2.raw.size();
  if (shape == last_time_shape_ && span == last_time_raw_.size()) {
    const bool same =
        time1.raw.data() + time1.raw.size() + 1 == time2.raw.data()
            ? BytesEqual(time1.raw.data(), last_time_raw_.data(), span)
            : BytesEqual(time1.raw.data(), last_time_raw_.data(), time1.raw.size()) &&
                  BytesEqual(time2.raw.data(), last_time_raw_.data() + time1.raw.size() + 1,
                             time2.raw.size());
    if (same) {
      *t = last_time_;
      return last_time_parsed_;
    }
  }
  last_time_ = kZeroInstant;
  last_time_parsed_ = false;
  // Mostly the two fields stand one space apart in the middle of the line,
  // with a bracket before the first and after the second: the text between
  // the brackets is parsed where it stands. When it parses, it holds only
  // bytes that render as themselves and no bracket, so it is the very text
  // that rendering the fields and dropping their brackets would give. When
  // it does not, that text is made and parsed.
  if (shape == 0 && !time1.raw.empty() && !time2.raw.empty() &&
      time1.raw.data() + time1.raw.size() + 1 == time2.raw.data()) {
    const char* from = time1.raw.data() + (time1.raw.front() == '[' ? 1 : 0);
    const char* to = time2.raw.data() + time2.raw.size() - (time2.raw.back() == ']' ? 1 : 0);
    last_time_parsed_ =
        from < to &&
        ParseTimestamp(std::string_view(from, static_cast<size_t>(to - from)), &last_time_);
  }
  if (!last_time_parsed_) {
    time_text_.clear();
    AppendWithout(Render(time1.raw, time1.first, time1.last, &render_scratch_), '[', &time_text_);
    time_text_.push_back(' ');
    AppendWithout(Render(time2.raw, time2.first, time2.last, &render_scratch_), ']', &time_text_);
    last_time_parsed_ = ParseTimestamp(time_text_, &last_time_);
  }
  last_time_raw_.assign(time1.raw);
  last_time_raw_.push_back(' ');
  last_time_raw_.append(time2.raw);
  last_time_shape_ = shape;
  *t = last_time_;
  return last_time_parsed_;
}

void LineAnalyzer::Tally(std::string_view uri, bool stable) {
  Pending& slot = ahead_[ahead_next_];
  if (ahead_count_ == kAhead) {
    counts_->Add(slot.key);  // the oldest request: its memory has arrived
  } else {
    ++ahead_count_;
  }
  if (stable) {
    slot.uri = uri;
  } else {
    slot.own.assign(uri);
    slot.uri = slot.own;
  }
  slot.key = Counts::MakeKey(slot.uri);
  counts_->Prefetch(slot.key);
  // Halfway, the table's slots for a request are in the cache: fetch the
  // entries that they point to.
  if (ahead_count_ > kAhead / 2) counts_->Warm(ahead_[(ahead_next_ + kAhead / 2) % kAhead].key);
  ahead_next_ = (ahead_next_ + 1) % kAhead;
}

void LineAnalyzer::Flush() {
  for (; ahead_count_ > 0; --ahead_count_) {
    ahead_next_ = (ahead_next_ + kAhead - 1) % kAhead;
    counts_->Add(ahead_[ahead_next_].key);
  }
  ahead_next_ = 0;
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
         field(piece_time2_, time2_index_), piece_bytes_ == 0, false);
}

}  // namespace uritally
