#include "analysis/line_analyzer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/render.h"
#include "analysis/timestamp.h"
#include "common/bytes.h"

namespace uritally {
namespace {

uint64_t IndexOf(int64_t position) {
  return position < 0 ? UINT64_MAX : static_cast<uint64_t>(position);
}

// The rendered text of a field: the raw bytes themselves when they render
// as they stand, otherwise their rendering in *scratch.
std::string_view Render(std::string_view raw, bool first, bool last, bool plain,
                        std::string* scratch) {
  if (!first && !last && (plain || IsPlainAscii(raw))) return raw;
  scratch->clear();
  if (first) scratch->push_back('"');
  AppendEscaped(raw, scratch);
  if (last) scratch->push_back('"');
  return *scratch;
}

// Appends `text` to *out without any `drop` byte.
void AppendWithout(std::string_view text, char drop, std::string* out) {
  for (char c : text) {
    if (c != drop) out->push_back(c);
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

namespace {

// Where Locate stands: field k began at `start`, and `dirty` tells whether
// it holds a byte that does not render as itself.
struct Cursor {
  size_t start = 0;
  bool dirty = false;
  uint64_t k = 0;
};

// Steps over the `width` bytes at `pos`, given the bits of their spaces and
// of their bytes that do not render as themselves. Returns true when
// `close`, called at every space, says that the needed fields are all found.
template <typename Close>
inline bool Block(uint32_t spaces, uint32_t odd, unsigned width, size_t pos, Cursor* c,
                  Close& close) {
  unsigned from = 0;  // the bit where field k resumes in this block
  while (spaces != 0) {
    unsigned bit = static_cast<unsigned>(__builtin_ctz(spaces));
    spaces &= spaces - 1;
    const uint64_t below = (uint64_t{1} << bit) - 1;
    const uint64_t resumed = ~((uint64_t{1} << from) - 1);
    c->dirty |= (odd & below & resumed) != 0;
    if (close(pos + bit, false)) return true;
    ++c->k;
    c->start = pos + bit + 1;
    c->dirty = false;
    from = bit + 1;
  }
  if (from < width) c->dirty |= (uint64_t{odd} >> from) != 0;
  return false;
}

#if defined(__x86_64__)
// Sixteen bytes at a time; every x86-64 processor has SSE2. Plain bytes lie
// in 0x21..0x7e, compared as signed bytes, so bytes from 0x80 fall out too.
template <typename Close>
bool Blocks16(const char* begin, size_t n, size_t* pos, Cursor* c, Close& close) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i high = _mm_set1_epi8(0x7f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; *pos + 16 <= n; *pos += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + *pos));
    uint32_t spaces = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
    uint32_t odd = static_cast<uint32_t>(_mm_movemask_epi8(plain)) ^ 0xffffu;
    odd |= static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (Block(spaces, odd, 16, *pos, c, close)) return true;
  }
  return false;
}

// The same, thirty-two bytes at a time, for processors with AVX2.
template <typename Close>
__attribute__((target("avx2"))) bool Blocks32(const char* begin, size_t n, size_t* pos, Cursor* c,
                                              Close& close) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i low = _mm256_set1_epi8(0x20);
  const __m256i high = _mm256_set1_epi8(0x7f);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  for (; *pos + 32 <= n; *pos += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + *pos));
    uint32_t spaces = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, space)));
    __m256i plain = _mm256_and_si256(_mm256_cmpgt_epi8(v, low), _mm256_cmpgt_epi8(high, v));
    uint32_t odd = ~static_cast<uint32_t>(_mm256_movemask_epi8(plain));
    odd |= static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash))));
    if (Block(spaces, odd, 32, *pos, c, close)) return true;
  }
  return false;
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

// Finds the fields that the analysis reads. The spaces of the line are found
// sixteen or thirty-two bytes at a time, and so is whether a field holds a
// byte that the rendering would change; only the bytes up to the last
// needed field are looked at.
void LineAnalyzer::Locate(std::string_view line, Field* uri, Field* time1, Field* time2) const {
  const char* const begin = line.data();
  const size_t n = line.size();
  Cursor c;

  auto close = [&](size_t end, bool last) {
    const uint64_t k = c.k;
    if (k == uri_index_ || k == time_index_ || k == time2_index_) {
      Field f{std::string_view(begin + c.start, end - c.start), true, k == 0, last, !c.dirty};
      if (k == uri_index_) *uri = f;
      if (k == time_index_) *time1 = f;
      if (k == time2_index_) *time2 = f;
    }
    return last || k == max_index_;
  };

  size_t pos = 0;
#if defined(__x86_64__)
  if (wide_blocks_ ? Blocks32(begin, n, &pos, &c, close) : Blocks16(begin, n, &pos, &c, close)) {
    return;
  }
#endif
  for (; pos < n; ++pos) {
    unsigned char ch = static_cast<unsigned char>(begin[pos]);
    if (ch == ' ') {
      if (close(pos, false)) return;
      ++c.k;
      c.start = pos + 1;
      c.dirty = false;
    } else if (ch < 0x21 || ch > 0x7e || ch == '"' || ch == '\\') {
      c.dirty = true;
    }
  }
  close(n, true);
}

void LineAnalyzer::AnalyzeLine(std::string_view line, bool stable) {
  Field uri, time1, time2;
  if (uri_index_ != kNone) Locate(line, &uri, &time1, &time2);
  Decide(uri, time1, time2, line.empty(), stable);
}

void LineAnalyzer::Decide(const Field& uri, const Field& time1, const Field& time2, bool empty_line,
                          bool stable) {
  if (!uri.found) {
    if (!empty_line) ++short_lines_;
    return;
  }
  std::string_view uri_text = Render(uri.raw, uri.first, uri.last, uri.plain, &uri_text_);
  if (uri_text == "/" || uri_text == "/favicon.ico") return;
  if (!time1.found || !time2.found) {
    if (!empty_line) ++short_lines_;
    return;
  }
  int64_t t = TimeOf(time1, time2);
  if (t >= settings_.start_time && t <= settings_.end_time) {
    // Only the raw bytes of the caller stay put; a rendering does not.
    Tally(uri_text, stable && uri_text.data() == uri.raw.data());
  }
}

int64_t LineAnalyzer::TimeOf(const Field& time1, const Field& time2) {
  // Neighbouring lines mostly share their timestamp: when both raw fields,
  // and where they stand in the line, are those of the last line, so is the
  // instant.
  const int shape = time1.first * 8 + time1.last * 4 + time2.first * 2 + time2.last;
  if (shape == last_time_shape_ &&
      time1.raw.size() + 1 + time2.raw.size() == last_time_raw_.size() &&
      BytesEqual(time1.raw.data(), last_time_raw_.data(), time1.raw.size()) &&
      BytesEqual(time2.raw.data(), last_time_raw_.data() + time1.raw.size() + 1,
                 time2.raw.size())) {
    return last_time_;
  }
  time_text_.clear();
  AppendWithout(Render(time1.raw, time1.first, time1.last, time1.plain, &render_scratch_), '[',
                &time_text_);
  time_text_.push_back(' ');
  AppendWithout(Render(time2.raw, time2.first, time2.last, time2.plain, &render_scratch_), ']',
                &time_text_);
  last_time_ = TimestampOrZero(time_text_);
  last_time_raw_.assign(time1.raw);
  last_time_raw_.push_back(' ');
  last_time_raw_.append(time2.raw);
  last_time_shape_ = shape;
  return last_time_;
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
    if (index != kNone && index <= last) f = {bytes, true, index == 0, index == last, false};
    return f;
  };
  Decide(field(piece_uri_, uri_index_), field(piece_time1_, time_index_),
         field(piece_time2_, time2_index_), piece_bytes_ == 0, false);
}

}  // namespace uritally
