// SPDX-License-Identifier: Apache-2.0
#include "reference_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/compression.h"

namespace uritally::testing {
namespace {

// The printable code points of Unicode 11.0.0 as [first, last] ranges: the
// same data that the program is built with, searched here one range after
// another.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr Range kPrintable[] = {
#include "common/printable_ranges.inc"
};

bool Printable(char32_t c) {
  for (const Range& range : kPrintable) {
    if (range.first <= c && c <= range.last) return true;
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence at text[at], its length
// in *length; false when the byte there begins none.
bool DecodeUtf8(std::string_view text, size_t at, char32_t* c, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t n;
  char32_t value;
  char32_t least;
  if (lead < 0x80) {
    *c = lead;
    *length = 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (at + n > text.size()) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *c = value;
  *length = n;
  return true;
}

std::string Hex(const char* format, unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the `n` digits at text[at], or -1 when they are not all digits.
int64_t Digits(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return -1;
  int64_t value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool LeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t DaysInMonth(int64_t year, int64_t month) {
  constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January 1970 to the given date, counted a year and a month
// at a time.
int64_t DaysSinceEpoch(int64_t year, int64_t month, int64_t day) {
  int64_t days = 0;
  for (int64_t y = 1970; y < year; ++y) days += LeapYear(y) ? 366 : 365;
  for (int64_t y = year; y < 1970; ++y) days -= LeapYear(y) ? 366 : 365;
  for (int64_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// One two-byte group of the zone offset: two digits, or a sign and a digit.
bool OffsetGroup(std::string_view text, size_t at, int64_t* value) {
  if (text[at] == '+' || text[at] == '-') {
    if (!IsDigit(text[at + 1])) return false;
    *value = text[at] == '-' ? -(text[at + 1] - '0') : text[at + 1] - '0';
    return true;
  }
  *value = Digits(text, at, 2);
  return *value >= 0;
}

// True iff `position` names one of `count` fields.
bool HasField(int64_t position, size_t count) {
  return position >= 0 && static_cast<uint64_t>(position) < count;
}

std::string WithoutAll(std::string text, char drop) {
  text.erase(std::remove(text.begin(), text.end(), drop), text.end());
  return text;
}

}  // namespace

std::vector<std::string> ReferenceLines(std::string_view input) {
  const std::string all(input);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    const size_t lf = all.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(all.substr(start));  // a last line without a line feed keeps its CR
      break;
    }
    std::string line = all.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> ReferenceFields(std::string_view text) {
  const std::string all(text);
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t space = all.find(' ', start);
    if (space == std::string::npos) {
      fields.push_back(all.substr(start));
      return fields;
    }
    fields.push_back(all.substr(start, space - start));
    start = space + 1;
  }
}

std::string ReferenceQuote(std::string_view line) {
  std::string out = "\"";
  size_t at = 0;
  while (at < line.size()) {
    char32_t c;
    size_t length;
    if (!DecodeUtf8(line, at, &c, &length)) {
      out += Hex("\\x%02lx", static_cast<unsigned char>(line[at]));
      ++at;
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x07 && c <= 0x0D) {
      constexpr const char* kNamed[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
      out += kNamed[c - 0x07];
    } else if (c < 0x20) {
      out += Hex("\\x%02lx", c);
    } else if (Printable(c)) {
      out += line.substr(at, length);
    } else if (c <= 0xFFFF) {
      out += Hex("\\u%04lx", c);
    } else {
      out += Hex("\\U%08lx", c);
    }
    at += length;
  }
  return out + "\"";
}

bool ReferenceTimestamp(std::string_view text, int64_t* unix_seconds) {
  // No shorter text has the form ("01/Jan/2000:0:00:00 +0000"); from this
  // length on, every fixed position read below lies inside the text.
  if (text.size() < 25) return false;
  const int64_t day = Digits(text, 0, 2);
  if (day < 0 || text[2] != '/') return false;
  constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  int64_t month = 0;
  for (int64_t m = 1; m <= 12 && month == 0; ++m) {
    bool same = true;
    for (size_t i = 0; i < 3; ++i) same = same && lower(text[3 + i]) == lower(kMonths[m - 1][i]);
    if (same) month = m;
  }
  if (month == 0 || text[6] != '/') return false;
  const int64_t year = Digits(text, 7, 4);
  if (year < 0 || text[11] != ':') return false;
  size_t at = 12;
  const size_t hour_digits = IsDigit(text[at + 1]) ? 2 : 1;
  const int64_t hour = Digits(text, at, hour_digits);
  at += hour_digits;
  if (hour < 0 || hour > 23 || text[at] != ':') return false;
  const int64_t minute = Digits(text, at + 1, 2);
  if (minute < 0 || minute > 59 || text[at + 3] != ':') return false;
  const int64_t second = Digits(text, at + 4, 2);
  if (second < 0 || second > 59) return false;
  at += 6;
  if (at + 1 < text.size() && text[at] == '.' && IsDigit(text[at + 1])) {
    // Leading zeros do not count towards the limit: strip them first.
    size_t end = at + 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    std::string digits(text.substr(at + 1, end - at - 1));
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 9) return false;
    at = end;
  }
  if (at >= text.size() || text[at] != ' ') return false;
  while (at < text.size() && text[at] == ' ') ++at;
  if (text.size() - at != 5 || (text[at] != '+' && text[at] != '-')) return false;
  int64_t offset_hours;
  int64_t offset_minutes;
  if (!OffsetGroup(text, at + 1, &offset_hours) || !OffsetGroup(text, at + 3, &offset_minutes)) {
    return false;
  }
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  int64_t offset = offset_hours * 3600 + offset_minutes * 60;
  if (text[at] == '-') offset = -offset;
  *unix_seconds =
      DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

bool ReferenceIsoTimestamp(std::string_view text, int64_t* unix_seconds) {
  // "YYYY-MM-DDTHH:MM:SS", then a fraction, then the zone.
  if (text.size() < 20) return false;
  const int64_t year = Digits(text, 0, 4);
  const int64_t month = Digits(text, 5, 2);
  const int64_t day = Digits(text, 8, 2);
  const int64_t hour = Digits(text, 11, 2);
  const int64_t minute = Digits(text, 14, 2);
  const int64_t second = Digits(text, 17, 2);
  if (year < 0 || text[4] != '-' || month < 1 || month > 12 || text[7] != '-' || day < 1 ||
      day > DaysInMonth(year, month) || (text[10] != 'T' && text[10] != 't') || hour < 0 ||
      hour > 23 || text[13] != ':' || minute < 0 || minute > 59 || text[16] != ':' || second < 0 ||
      second > 59) {
    return false;
  }
  std::string rest(text.substr(19));
  if (rest.size() >= 2 && rest[0] == '.' && IsDigit(rest[1])) {
    size_t end = 1;
    while (end < rest.size() && IsDigit(rest[end])) ++end;
    std::string digits = rest.substr(1, end - 1);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 9) return false;
    rest.erase(0, end);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else {
    if (rest.size() == 6 && rest[3] == ':') rest.erase(3, 1);
    if (rest.size() != 5 || (rest[0] != '+' && rest[0] != '-')) return false;
    const int64_t hours = Digits(rest, 1, 2);
    const int64_t minutes = Digits(rest, 3, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
    offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  *unix_seconds =
      DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

namespace {

// The instant of the timestamp at field `t` of `fields`, which has field
// t + 1 too: the access-log form across the two fields without their
// brackets, or the ISO 8601 form in the first within optional brackets.
// False, *instant untouched, when neither parses.
bool ReferenceInstant(const std::vector<std::string>& fields, size_t t, int64_t* instant) {
  const std::string time_text = WithoutAll(fields[t], '[') + " " + WithoutAll(fields[t + 1], ']');
  if (ReferenceTimestamp(time_text, instant)) return true;
  std::string_view one = fields[t];
  if (!one.empty() && one.front() == '[') one.remove_prefix(1);
  if (!one.empty() && one.back() == ']') one.remove_suffix(1);
  return ReferenceIsoTimestamp(one, instant);
}

// The format of the compressed data that `line` begins with, or "": the
// magic numbers of gzip (with deflate), zstd (a frame or a skippable one),
// xz, bzip2 (with the magic of its first block or of its end) and lz4.
std::string_view CompressedStart(const std::string& line) {
  const auto starts = [&line](std::string_view magic, size_t at = 0) {
    return line.size() >= at + magic.size() && line.compare(at, magic.size(), magic) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x1f\x8b\x08"sv)) return "gzip";
  if (starts("\x28\xb5\x2f\xfd"sv)) return "zstd";
  for (char first = 0x50; first <= 0x5f; ++first) {
    if (starts(std::string(1, first) + "\x2a\x4d\x18")) return "zstd";
  }
  if (starts("\xfd"
             "7zXZ\x00"sv))
    return "xz";
  for (char level = '1'; level <= '9'; ++level) {
    if (starts(std::string("BZh") + level) &&
        (starts("\x31\x41\x59\x26\x53\x59"sv, 4) || starts("\x17\x72\x45\x38\x50\x90"sv, 4))) {
      return "bzip2";
    }
  }
  if (starts("\x04\x22\x4d\x18"sv)) return "lz4";
  return "";
}

// The format of compressed data glued to text inside `line`: a magic
// number of any format (gzip with deflate only; lzop by its first five
// bytes) that lies in the line and begins at most 64 bytes before a binary
// byte of the line (a control byte but the tab and the carriage return),
// or at it; "" when there is none.
std::string_view GluedFormat(const std::string& line) {
  using namespace std::string_view_literals;
  for (size_t b = 0; b < line.size(); ++b) {
    const auto c = static_cast<unsigned char>(line[b]);
    if (c >= 0x20 || c == '\t' || c == '\r') continue;
    for (size_t m = b > 64 ? b - 64 : 0; m <= b; ++m) {
      const std::string_view head = std::string_view(line).substr(m, kMagicBytes);
      const Compression compression = DetectCompression(head);
      if (compression == Compression::kGzip && head.substr(2, 1) != "\x08"sv) continue;
      if (compression != Compression::kNone) return CompressionName(compression);
      if (head.starts_with("\x89LZO\x00"sv)) return "lzop";
    }
  }
  return "";
}

}  // namespace

ScanResult ReferenceScan(std::string_view input, const ScanSettings& settings) {
  ScanResult result;
  LineNotes& notes = result.notes;
  auto note_json = [&](const std::string& line) {
    if (line.empty() || line[0] != '{') return;
    if (notes.json_lines == 0) notes.first_json_line = notes.lines;
    ++notes.json_lines;
  };
  auto note_short = [&](const std::string& line) {
    if (line.empty()) return;
    if (notes.short_lines == 0) notes.first_short_line = notes.lines;
    ++notes.short_lines;
    note_json(line);
  };
  auto in_window = [&](int64_t instant) {
    return settings.start_time <= instant && instant <= settings.end_time;
  };
  bool met = false;  // a line not left out has a timestamp in the window
  for (const std::string& line : ReferenceLines(input)) {
    ++notes.lines;
    if (notes.first_compressed_line == 0) {
      std::string_view format = CompressedStart(line);
      if (format.empty()) format = GluedFormat(line);
      if (!format.empty()) {
        notes.first_compressed_line = notes.lines;
        notes.compressed_format = format;
      }
    }
    const std::vector<std::string> fields = ReferenceFields(ReferenceQuote(line));
    const int64_t u = settings.uri_position;
    const int64_t t = settings.time_position;
    if (!HasField(u, fields.size())) {
      note_short(line);
      continue;
    }
    const std::string& uri = fields[static_cast<size_t>(u)];
    const bool left_out = uri == "/" || uri == "/favicon.ico";
    // t + 1 would overflow for the largest t, which names no field pair.
    if (t < 0 || t == INT64_MAX || !HasField(t + 1, fields.size())) {
      if (!left_out) note_short(line);
      continue;
    }
    int64_t instant = kReferenceZeroInstant;
    const bool parsed = ReferenceInstant(fields, static_cast<size_t>(t), &instant);
    if (left_out) {
      if (in_window(instant)) ++notes.left_out_in_window;
      continue;
    }
    if (!parsed) {
      if (notes.bad_times == 0) notes.first_bad_time_line = notes.lines;
      ++notes.bad_times;
      note_json(line);
    } else {
      notes.Span(instant);
      met = met || in_window(instant);
    }
    if (in_window(instant)) {
      ++result.counts[uri];
      const bool like_uri = (!uri.empty() && uri[0] == '/') || uri == "*" ||
                            uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
      if (!like_uri && notes.first_odd_uri_line == 0) {
        notes.first_odd_uri_line = notes.lines;
        notes.first_odd_uri = uri;
      }
    }
  }
  if (met) notes.left_out_in_window = -1;
  return result;
}

LineNotes Comparable(LineNotes notes) {
  notes.bad_time_samples.clear();
  notes.odd_uri_samples.clear();
  notes.timed = false;
  notes.earliest = notes.latest = {};
  return notes;
}

ScanResult ToScanResult(const Counts& counts, const LineNotes& notes) {
  ScanResult result;
  counts.ForEach([&](std::string_view uri, int64_t count) {
    auto [it, fresh] = result.counts.emplace(uri, count);
    if (!fresh) it->second = -1;  // listed twice: no plain reading gives that
  });
  result.notes = Comparable(notes);
  return result;
}

std::string Describe(const ScanResult& result) {
  const LineNotes& n = result.notes;
  std::string out =
      "lines=" + std::to_string(n.lines) + " short_lines=" + std::to_string(n.short_lines) +
      " (first " + std::to_string(n.first_short_line) +
      ") bad_times=" + std::to_string(n.bad_times) + " (first " +
      std::to_string(n.first_bad_time_line) + ") first odd URI " +
      std::to_string(n.first_odd_uri_line) + " " + ReferenceQuote(n.first_odd_uri) +
      " json=" + std::to_string(n.json_lines) + " (first " + std::to_string(n.first_json_line) +
      ") left out in the window=" + std::to_string(n.left_out_in_window) +
      " compressed from line " + std::to_string(n.first_compressed_line) + " (" +
      std::string(n.compressed_format) + ") counts={";
  for (const auto& [uri, count] : result.counts) {
    out += " " + ReferenceQuote(uri) + ":" + std::to_string(count);
  }
  return out + " }";
}

std::string Describe(const ScanSettings& settings) {
  return "start_time=" + std::to_string(settings.start_time) +
         " end_time=" + std::to_string(settings.end_time) +
         " time_position=" + std::to_string(settings.time_position) +
         " uri_position=" + std::to_string(settings.uri_position);
}

Status StringSource::Read(char* buf, size_t n, size_t* got) {
  const size_t left = data_.size() - pos_;
  size_t take = std::min(n, left);
  if (take > 1) {
    take = std::uniform_int_distribution<size_t>(1, std::min(take, max_chunk_))(rng_);
  }
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  *got = take;
  return Status::Ok();
}

Status FailingSource::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (pos_ == data_.size()) return Status::IoError(reason_);
  const size_t take = std::min({n, max_chunk_, data_.size() - pos_});
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  *got = take;
  return Status::Ok();
}

}  // namespace uritally::testing
