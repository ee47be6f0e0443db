// SPDX-License-Identifier: Apache-2.0
#include "analysis/timestamp.h"

#include <cstdint>
#include <string_view>

namespace uritally {
namespace {

// The shortest text of the form: "DD/Mon/YYYY:H:MM:SS +hhmm".
constexpr std::size_t kMinLength = 25;

constexpr int64_t kSecondsPerDay = 86400;

constexpr bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Reads exactly `width` digits at `p` as a number in [min, max] into *out.
// The caller makes sure `width` bytes are there. Returns the position after
// the digits, or nullptr when they are not all digits or out of range.
const char* ParseInt(const char* p, int width, int min, int max, int* out) {
  int value = 0;
  for (int i = 0; i < width; ++i) {
    if (!IsDigit(p[i])) return nullptr;
    value = value * 10 + (p[i] - '0');
  }
  if (value < min || value > max) return nullptr;
  *out = value;
  return p + width;
}

constexpr uint32_t Pack3(char a, char b, char c) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(c));
}

// Three-byte month abbreviations in lower case, January first.
constexpr uint32_t kMonths[12] = {
    Pack3('j', 'a', 'n'), Pack3('f', 'e', 'b'), Pack3('m', 'a', 'r'), Pack3('a', 'p', 'r'),
    Pack3('m', 'a', 'y'), Pack3('j', 'u', 'n'), Pack3('j', 'u', 'l'), Pack3('a', 'u', 'g'),
    Pack3('s', 'e', 'p'), Pack3('o', 'c', 't'), Pack3('n', 'o', 'v'), Pack3('d', 'e', 'c'),
};

// Reads the three-byte month name at `p` (the caller makes sure the bytes are
// there) into *month as 1 to 12. Setting bit 0x20 folds an upper-case ASCII
// letter to lower case and never turns any other byte into a lower-case
// letter, so bytes that are not letters still have to match exactly.
const char* ParseMonth(const char* p, int* month) {
  const uint32_t key = Pack3(p[0], p[1], p[2]) | 0x202020;
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == key) {
      *month = i + 1;
      return p + 3;
    }
  }
  return nullptr;
}

// Reads one two-byte group of the zone offset: two digits, or a sign followed
// by one digit, which gives the group a sign of its own.
const char* ParseOffsetGroup(const char* p, int* out) {
  if (IsDigit(p[1])) {
    const int low = p[1] - '0';
    if (IsDigit(p[0])) {
      *out = (p[0] - '0') * 10 + low;
      return p + 2;
    }
    if (p[0] == '+') {
      *out = low;
      return p + 2;
    }
    if (p[0] == '-') {
      *out = -low;
      return p + 2;
    }
  }
  return nullptr;
}

// Reads an optional fraction at `p`, which is dropped. Its value, however
// many leading zeros it has, must stay below one thousand million; stopping
// as soon as it does not keeps the sum from overflowing. Returns the
// position after it, or nullptr when it is too large.
__attribute__((always_inline)) inline const char* SkipFraction(const char* p, const char* end) {
  if (end - p >= 2 && p[0] == '.' && IsDigit(p[1])) {
    ++p;
    uint64_t fraction = 0;
    do {
      fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
      if (fraction >= 1'000'000'000) return nullptr;
      ++p;
    } while (p != end && IsDigit(*p));
  }
  return p;
}

constexpr bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar from
// year 0 on, by eras of 400 years that begin on 1 March, so that the leap
// day ends a year. The years are counted from 400 years earlier, which
// keeps the arithmetic unsigned.
__attribute__((always_inline)) constexpr int64_t DaysFromCivil(int year, int month, int day) {
  const unsigned years = static_cast<unsigned>(year + 400) - (month <= 2 ? 1 : 0);
  const unsigned era = years / 400;
  const unsigned year_of_era = years - era * 400;
  const auto m = static_cast<unsigned>(month);
  const unsigned day_of_year =
      (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return int64_t{era} * 146097 + day_of_era - 719468 - 146097;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(2000, 3, 1) == 11017 &&
              DaysFromCivil(0, 1, 1) == -719528);

// The instant of a date (month 1 to 12) and time of day, less the zone's
// offset; false when the month has no such day.
__attribute__((always_inline)) inline bool Instant(int year, int month, int day, int hour,
                                                   int minute, int second, int64_t offset,
                                                   int64_t* unix_seconds) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days_in_month = month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
  if (day < 1 || day > days_in_month) return false;
  *unix_seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                  second - offset;
  return true;
}

}  // namespace

bool ParseTimestamp(std::string_view text, int64_t* unix_seconds) {
  if (text.size() < kMinLength) return false;
  const char* p = text.data();
  const char* const end = p + text.size();

  // Up to the seconds the form takes at most 20 bytes, all within kMinLength,
  // so this stretch needs no bounds checks.
  int day, month, year, hour, minute, second;
  if ((p = ParseInt(p, 2, 0, 99, &day)) == nullptr || *p++ != '/') return false;
  if ((p = ParseMonth(p, &month)) == nullptr || *p++ != '/') return false;
  if ((p = ParseInt(p, 4, 0, 9999, &year)) == nullptr || *p++ != ':') return false;
  if ((p = ParseInt(p, IsDigit(p[1]) ? 2 : 1, 0, 23, &hour)) == nullptr || *p++ != ':') {
    return false;
  }
  if ((p = ParseInt(p, 2, 0, 59, &minute)) == nullptr || *p++ != ':') return false;
  if ((p = ParseInt(p, 2, 0, 59, &second)) == nullptr) return false;

  if ((p = SkipFraction(p, end)) == nullptr) return false;

  if (p == end || *p != ' ') return false;
  while (p != end && *p == ' ') ++p;

  // The offset closes the text: exactly five bytes.
  if (end - p != 5) return false;
  const char sign = *p++;
  if (sign != '+' && sign != '-') return false;
  int offset_hours, offset_minutes;
  if ((p = ParseOffsetGroup(p, &offset_hours)) == nullptr) return false;
  if (ParseOffsetGroup(p, &offset_minutes) == nullptr) return false;
  int64_t offset = int64_t{offset_hours} * 3600 + int64_t{offset_minutes} * 60;
  if (sign == '-') offset = -offset;
  return Instant(year, month, day, hour, minute, second, offset, unix_seconds);
}

bool ParseIsoTimestamp(std::string_view text, int64_t* unix_seconds) {
  // The shortest text of the form: "YYYY-MM-DDTHH:MM:SSZ".
  if (text.size() < 20) return false;
  const char* p = text.data();
  const char* const end = p + text.size();

  // Up to the seconds the form takes 19 bytes, all within the shortest.
  int year, month, day, hour, minute, second;
  if ((p = ParseInt(p, 4, 0, 9999, &year)) == nullptr || *p++ != '-') return false;
  if ((p = ParseInt(p, 2, 1, 12, &month)) == nullptr || *p++ != '-') return false;
  if ((p = ParseInt(p, 2, 0, 99, &day)) == nullptr || (*p++ | 0x20) != 't') return false;
  if ((p = ParseInt(p, 2, 0, 23, &hour)) == nullptr || *p++ != ':') return false;
  if ((p = ParseInt(p, 2, 0, 59, &minute)) == nullptr || *p++ != ':') return false;
  if ((p = ParseInt(p, 2, 0, 59, &second)) == nullptr) return false;
  if ((p = SkipFraction(p, end)) == nullptr) return false;

  int64_t offset = 0;
  if (end - p == 1 && (*p | 0x20) == 'z') {
    // UTC.
  } else if ((end - p == 6 && p[3] == ':') || end - p == 5) {
    const char sign = *p;
    if (sign != '+' && sign != '-') return false;
    int offset_hours, offset_minutes;
    if (ParseInt(p + 1, 2, 0, 23, &offset_hours) == nullptr) return false;
    if (ParseInt(end - 2, 2, 0, 59, &offset_minutes) == nullptr) return false;
    offset = int64_t{offset_hours} * 3600 + int64_t{offset_minutes} * 60;
    if (sign == '-') offset = -offset;
  } else {
    return false;
  }
  return Instant(year, month, day, hour, minute, second, offset, unix_seconds);
}

}  // namespace uritally
