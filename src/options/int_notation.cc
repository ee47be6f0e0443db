// SPDX-License-Identifier: Apache-2.0
#include "options/int_notation.h"

#include <limits>

namespace uritally::options {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of `c` as a digit of any base up to 16, or 16 if it is none.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return 16;
}

// True iff every underscore of `digits` stands between two digits, or
// between the base marker and a digit. A marker counts as a digit here.
// Decimal digits always count as digits; letters only in hexadecimal.
bool UnderscoresOk(std::string_view digits, bool after_marker, bool hex) {
  enum { kStart, kDigit, kUnderscore, kOther } last = after_marker ? kDigit : kStart;
  for (char c : digits) {
    bool is_digit = (c >= '0' && c <= '9') || (hex && DigitValue(c) < 16);
    if (is_digit) {
      last = kDigit;
    } else if (c == '_') {
      if (last != kDigit) return false;
      last = kUnderscore;
    } else {
      if (last == kUnderscore) return false;
      last = kOther;
    }
  }
  return last != kUnderscore;
}

}  // namespace

IntParse ParseInt64(std::string_view text, int64_t* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return IntParse::kSyntax;

  unsigned base = 10;
  bool after_marker = false;
  if (text[0] == '0') {
    // A marker counts only when something follows it; otherwise the leading
    // zero is itself an octal digit.
    char m = text.size() > 2 ? Lower(text[1]) : '\0';
    if (m == 'x' || m == 'o' || m == 'b') {
      base = m == 'x' ? 16 : m == 'o' ? 8 : 2;
      after_marker = true;
      text.remove_prefix(2);
    } else {
      base = 8;
    }
  }
  if (!UnderscoresOk(text, after_marker, base == 16)) return IntParse::kSyntax;

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c == '_') continue;
    unsigned d = DigitValue(c);
    if (d >= base) return IntParse::kSyntax;
    if (magnitude > (kMax - d) / base) return IntParse::kOutOfRange;
    magnitude = magnitude * base + d;
  }

  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return IntParse::kOutOfRange;
    *value = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > kMaxPositive) return IntParse::kOutOfRange;
    *value = static_cast<int64_t>(magnitude);
  }
  return IntParse::kOk;
}

}  // namespace uritally::options
