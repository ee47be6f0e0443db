// SPDX-License-Identifier: Apache-2.0
#include "options/int_notation.h"

#include <gtest/gtest.h>

#include <limits>

namespace uritally::options {
namespace {

struct IntCase {
  const char* text;
  IntParse want;
  int64_t value;  // checked when want == kOk
};

TEST(IntNotation, Table) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const IntCase cases[] = {
      {"0", IntParse::kOk, 0},
      {"42", IntParse::kOk, 42},
      {"+42", IntParse::kOk, 42},
      {"-42", IntParse::kOk, -42},
      {"010", IntParse::kOk, 8},  // a leading zero means octal
      {"0x10", IntParse::kOk, 16},
      {"0X1f", IntParse::kOk, 31},
      {"0o17", IntParse::kOk, 15},
      {"0O7", IntParse::kOk, 7},
      {"0b101", IntParse::kOk, 5},
      {"-0B1", IntParse::kOk, -1},
      {"1_0", IntParse::kOk, 10},
      {"1_000", IntParse::kOk, 1000},
      {"0x_ff", IntParse::kOk, 255},  // between the marker and a digit
      {"0_7", IntParse::kOk, 7},
      {"9223372036854775807", IntParse::kOk, kMax},
      {"-9223372036854775808", IntParse::kOk, kMin},
      {"0x7fffffffffffffff", IntParse::kOk, kMax},
      {"-0x8000000000000000", IntParse::kOk, kMin},
      // Malformed.
      {"", IntParse::kSyntax, 0},
      {"+", IntParse::kSyntax, 0},
      {"-", IntParse::kSyntax, 0},
      {"+-1", IntParse::kSyntax, 0},
      {"08", IntParse::kSyntax, 0},  // 8 is no octal digit
      {"0x", IntParse::kSyntax, 0},  // a marker needs something behind it
      {"0b", IntParse::kSyntax, 0},
      {"0xg", IntParse::kSyntax, 0},
      {"0b2", IntParse::kSyntax, 0},
      {"1__0", IntParse::kSyntax, 0},
      {"_1", IntParse::kSyntax, 0},
      {"1_", IntParse::kSyntax, 0},
      {"0x_", IntParse::kSyntax, 0},
      {"-_1", IntParse::kSyntax, 0},
      {" 1", IntParse::kSyntax, 0},
      {"1 ", IntParse::kSyntax, 0},
      {"1e3", IntParse::kSyntax, 0},
      {"12a", IntParse::kSyntax, 0},
      // Underscores are judged over the whole value before any digit, so a
      // misplaced one beats a magnitude that would overflow.
      {"99999999999999999999__", IntParse::kSyntax, 0},
      // Out of range.
      {"9223372036854775808", IntParse::kOutOfRange, 0},
      {"-9223372036854775809", IntParse::kOutOfRange, 0},
      {"18446744073709551615", IntParse::kOutOfRange, 0},  // 2^64 - 1 fits 64 unsigned bits only
      {"18446744073709551616", IntParse::kOutOfRange, 0},  // 2^64
      {"0x10000000000000000", IntParse::kOutOfRange, 0},
      // The magnitude passes 2^64 - 1 before the bad character is reached.
      {"99999999999999999999x", IntParse::kOutOfRange, 0},
      {"x99999999999999999999", IntParse::kSyntax, 0},
  };
  for (const IntCase& c : cases) {
    int64_t value = -12345;
    EXPECT_EQ(ParseInt64(c.text, &value), c.want) << '"' << c.text << '"';
    EXPECT_EQ(value, c.want == IntParse::kOk ? c.value : -12345) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace uritally::options
