// SPDX-License-Identifier: Apache-2.0
#include "scan/line_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "analysis/compressed_line.h"
#include "analysis/long_line.h"

namespace uritally {

namespace {

// The binary bytes of lines handed to an analyzer (compressed data glued to
// the text, whether or not the text ended with a line feed), looked for a
// window at a time just ahead of the lines analysed, so that the bytes are
// still in the nearest cache when the analysis reaches them. A line that
// holds one is looked at once it has been analysed.
class BinaryWatch {
 public:
  explicit BinaryWatch(std::string_view bytes) : bytes_(bytes) {}

  /// The lines before `pos` have been analysed.
  void Pass(size_t pos, LineAnalyzer& analyzer) {
    if (pos >= next_) [[unlikely]]
      Look(pos, analyzer);
  }

 private:
  static constexpr size_t kWindow = 16 << 10;
  static constexpr size_t kNone = SIZE_MAX;

  void Look(size_t pos, LineAnalyzer& analyzer) {
    for (;;) {
      if (binary_ < pos) {
        analyzer.NoteBinary(bytes_, binary_, pos);
        // The look goes on after that line: the lines passed at once with
        // it (a run of short lines) may hold binary bytes too.
        const void* lf = std::memchr(bytes_.data() + binary_, '\n', pos - binary_);
        checked_ = lf != nullptr
                       ? static_cast<size_t>(static_cast<const char*>(lf) - bytes_.data()) + 1
                       : pos;
        binary_ = kNone;
      }
      if (binary_ != kNone || checked_ > pos || checked_ >= bytes_.size()) break;
      const size_t end = std::min(bytes_.size(), checked_ + kWindow);
      const size_t at = checked_ + FindBinaryByte(bytes_.data() + checked_, end - checked_);
      checked_ = end;
      if (at < end) binary_ = at;
    }
    // Nothing to do until the lines pass the binary byte found, or reach
    // the bytes not looked at yet.
    next_ = binary_ != kNone ? binary_ + 1 : checked_ < bytes_.size() ? checked_ : kNone;
  }

  std::string_view bytes_;
  size_t checked_ = 0;     // the bytes before it have been looked at
  size_t binary_ = kNone;  // the first binary byte found, in a line not yet passed
  size_t next_ = 0;        // where Pass next has something to do
};

Status ScanLinesOf(Source& source, LineAnalyzer& analyzer, const ScanRange& range, char* buf,
                   size_t buffer_size) {
  size_t len = 0;  // bytes in buf
  size_t pos = 0;  // where the next line, or the rest of the current one, starts
  // The file offset of buf[0]. A source for a later range starts one byte
  // early, at the byte that tells whether a line begins at `begin`.
  uint64_t base = range.begin > 0 ? range.begin - 1 : 0;
  bool skipping = range.begin > 0;  // discarding the line that began before the range
  bool in_long_line = false;        // a line is being reduced, piece by piece
  LineReducer reducer(analyzer.settings());
  bool reading_on = false;  // the source went on past its end, inside a line

  for (;;) {
    size_t got = 0;
    Status s = source.Read(buf + len, buffer_size - len, &got);
    if (!s.ok()) return s;
    if (reading_on) {
      // Past the input's first end only the rest of the open line counts:
      // up to its line feed, which ends the input.
      if (const void* lf = memchr(buf + len, '\n', got)) {
        const size_t used = static_cast<size_t>(static_cast<const char*>(lf) - (buf + len)) + 1;
        source.PutBack(got - used);
        got = used;
      }
    }
    const bool at_end = got == 0;
    len += got;

    while (pos < len) {
      if (skipping || in_long_line) {
        const char* lf = static_cast<const char*>(memchr(buf + pos, '\n', len - pos));
        if (skipping) {
          if (lf == nullptr) {
            pos = len;
            break;
          }
          skipping = false;
          pos = static_cast<size_t>(lf - buf) + 1;
          continue;
        }
        size_t piece_end = lf == nullptr ? len : static_cast<size_t>(lf - buf);
        reducer.Feed(std::string_view(buf + pos, piece_end - pos));
        if (lf == nullptr) {
          pos = len;
          break;
        }
        analyzer.AnalyzeReduced(reducer.End(true));
        in_long_line = false;
        pos = piece_end + 1;
        continue;
      }
      if (base + pos >= range.stop) return Status::Ok();  // the next range's line
      pos += AnalyzeWholeLines(std::string_view(buf + pos, len - pos), analyzer,
                               range.stop - base - pos);
      if (pos < len && base + pos >= range.stop) return Status::Ok();
      break;  // what is left holds no line feed
    }

    // The buffer is about to change under the lines handed over as stable.
    analyzer.Flush();

    if (at_end) {
      const bool open_line = in_long_line || (!skipping && pos < len && base + pos < range.stop);
      if (open_line && !reading_on && source.ReadOn()) {
        // The input is growing: the line is being written. Keep it and read
        // on to its line feed.
        reading_on = true;
      } else {
        // A line still open after reading on is a fragment of one that is
        // being written: it is left out. Otherwise the input has ended, and
        // its last line counts without a line feed.
        if (open_line && !reading_on) {
          if (in_long_line) {
            analyzer.AnalyzeReduced(reducer.End(false));
          } else {
            AnalyzeLastLine(std::string_view(buf + pos, len - pos), analyzer);
          }
        }
        return Status::Ok();
      }
    }

    // Keep the unfinished line at the front of the buffer and read on.
    if (pos > 0) {
      std::memmove(buf, buf + pos, len - pos);
      base += pos;
      len -= pos;
      pos = 0;
    }
    if (len == buffer_size) {
      // The line fills the whole buffer: reduce it piece by piece from now
      // on.
      reducer.Begin();
      reducer.Feed(std::string_view(buf, len));
      in_long_line = true;
      base += len;
      len = 0;
    }
  }
}

}  // namespace

size_t AnalyzeWholeLines(std::string_view bytes, LineAnalyzer& analyzer, uint64_t stop) {
  const char* const begin = bytes.data();
  const size_t size = bytes.size();
  const size_t limit = stop < size ? static_cast<size_t>(stop) : size;
  size_t pos = 0;
  BinaryWatch binary(bytes);
  while (pos < limit) {
    binary.Pass(pos, analyzer);
    if (MayStartCompressed(begin[pos])) [[unlikely]]
      analyzer.NoteCompressed(std::string_view(begin + pos, size - pos));
    const size_t lf_at = analyzer.AnalyzeLineAt(std::string_view(begin + pos, size - pos));
    if (lf_at != std::string_view::npos) {
      pos += lf_at + 1;
      continue;
    }
    // Runs of empty lines and of lines too short to hold the fields are
    // counted a block at a time.
    const size_t skipped =
        analyzer.SkipShortLines(std::string_view(begin + pos, size - pos), limit - pos);
    if (skipped > 0) {
      pos += skipped;
      continue;
    }
    const char* lf = static_cast<const char*>(memchr(begin + pos, '\n', size - pos));
    if (lf == nullptr) break;
    const size_t line_end = static_cast<size_t>(lf - begin);
    size_t n = line_end - pos;
    if (n > 0 && begin[line_end - 1] == '\r') --n;
    analyzer.AnalyzeLine(std::string_view(begin + pos, n), /*stable=*/true);
    pos = line_end + 1;
  }
  binary.Pass(pos, analyzer);
  return pos;
}

void AnalyzeLastLine(std::string_view line, LineAnalyzer& analyzer, bool stable) {
  analyzer.AnalyzeLine(line, stable);
  if (const size_t at = FindBinaryByte(line.data(), line.size()); at < line.size()) [[unlikely]]
    analyzer.NoteBinary(line, at, line.size());
}

Status ScanLines(Source& source, LineAnalyzer& analyzer, const ScanRange& range,
                 size_t buffer_size) {
  // The buffer outlives the scan proper: the analyzer may still refer to
  // the lines in it until it is flushed.
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  Status s = ScanLinesOf(source, analyzer, range, buffer.get(), buffer_size);
  analyzer.Flush();
  return s;
}

}  // namespace uritally
