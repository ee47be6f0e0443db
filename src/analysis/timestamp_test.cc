// SPDX-License-Identifier: Apache-2.0
#include "analysis/timestamp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace uritally {
namespace {

using std::literals::string_view_literals::operator""sv;

// 2000-10-10 13:55:36 read as UTC, before any offset is applied.
constexpr int64_t kOct10 = 971186136;
// 2001-01-01 00:00:00 UTC.
constexpr int64_t kJan2001 = 978307200;

// One stamp and the Unix seconds it must give. The view refers to a string literal, which lasts
// for the whole program, so a case owns no memory.
struct ValidCase {
  std::string_view text;
  int64_t unix_seconds;
};

// Each row checks both the return value and the exact instant. Expected values spell out the
// offset arithmetic, with the sign reversed because local time less the offset gives UTC: "-0700"
// is seven hours behind, so 13:55:36 there is kOct10 + 25200. In "+-105" the groups are "-1" and
// "05", so the offset is -3600 + 300 = -3300 seconds and the instant is kOct10 + 3300.
TEST(Timestamp, ParsesValidStamps) {
  const ValidCase cases[] = {
      {"10/Oct/2000:13:55:36 -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36 +0000", kOct10},
      {"10/Oct/2000:13:55:36 +0530", kOct10 - 5 * 3600 - 30 * 60},
      {"01/Jan/1970:00:00:00 +0000", 0},
      {"31/Dec/1969:23:59:59 +0000", -1},
      {"01/Jan/1970:00:00:00 +0100", -3600},
      {"31/Dec/9999:23:59:59 +0000", 253402300799},
      // Year 0 exists and is a leap year.
      {"01/Jan/0000:00:00:00 +0000", -62167219200},
      {"29/Feb/0000:00:00:00 +0000", -62162121600},
      {"01/Jan/0001:00:00:00 +0000", kZeroInstant},
      {"29/Feb/2000:00:00:00 +0000", 951782400},
      {"29/Feb/2024:12:00:00 +0000", 1709208000},
      // One-digit hour.
      {"10/Oct/2000:1:55:36 +0000", kOct10 - 12 * 3600},
      {"10/Oct/2000:01:55:36 +0000", kOct10 - 12 * 3600},
      {"10/Oct/2000:0:00:00 +0000", kOct10 - (13 * 3600 + 55 * 60 + 36)},
      // The fraction is dropped, never rounded.
      {"10/Oct/2000:13:55:36.5 -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36.999999999 -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36.0000000000001 -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36.000000000000000000000000000000999999999 -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36    -0700", kOct10 + 7 * 3600},
      {"10/Oct/2000:13:55:36.25   -0700", kOct10 + 7 * 3600},
      // Offset hours and minutes up to 99 are taken at face value.
      {"10/Oct/2000:13:55:36 +9999", kOct10 - (99 * 3600 + 99 * 60)},
      {"10/Oct/2000:13:55:36 -9999", kOct10 + (99 * 3600 + 99 * 60)},
      {"10/Oct/2000:13:55:36 +0099", kOct10 - 99 * 60},
      {"01/Jan/0000:00:00:00 +9999", -62167219200 - (99 * 3600 + 99 * 60)},
      // A group with a sign of its own; the leading sign applies to the sum.
      {"10/Oct/2000:13:55:36 -+1+5", kOct10 + (3600 + 300)},
      {"10/Oct/2000:13:55:36 +-1-5", kOct10 + (3600 + 300)},
      {"10/Oct/2000:13:55:36 +-105", kOct10 + (3600 - 300)},
      {"10/Oct/2000:13:55:36 -01-5", kOct10 + (3600 - 300)},
      {"10/Oct/2000:13:55:36 +01-5", kOct10 - (3600 - 300)},
      {"10/Oct/2000:13:55:36 --1-1", kOct10 - (3600 + 60)},
      {"10/Oct/2000:13:55:36 -+100", kOct10 + 3600},
  };
  for (const ValidCase& c : cases) {
    int64_t got = 0;
    // EXPECT, unlike ASSERT, lets the loop go on after a failure, so one run reports all the bad
    // rows, each named by its text.
    EXPECT_TRUE(ParseTimestamp(c.text, &got)) << c.text;
    EXPECT_EQ(got, c.unix_seconds) << c.text;
  }
}

// Every month is tried in four spellings, and the instant is checked too, so a name matched to the
// wrong month fails even though it parses. 2001 is not a leap year, hence 59 days before March:
// "01/Mar/2001" must give 978307200 + 59 * 86400 = 983404800.
TEST(Timestamp, MonthNamesMatchRegardlessOfCase) {
  // Days from 1 January to the first of each month of 2001.
  const int64_t first_of_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    std::string lower = names[i], upper = names[i], mixed = names[i];
    for (int k = 0; k < 3; ++k) {
      // The cast is needed because tolower and toupper are undefined for negative values other
      // than EOF, and plain char may be signed.
      lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k])));
      upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[k])));
    }
    // Gives a lower, upper, lower pattern such as "jAn", so case has to be folded for each letter
    // separately.
    mixed[0] = lower[0];
    mixed[1] = upper[1];
    mixed[2] = lower[2];
    // The braced list needs a single element type to be deduced, so names[i], a char pointer, is
    // wrapped in a std::string like the other three.
    for (const std::string& name : {std::string(names[i]), lower, upper, mixed}) {
      const std::string text = "01/" + name + "/2001:00:00:00 +0000";
      int64_t got = 0;
      EXPECT_TRUE(ParseTimestamp(text, &got)) << text;
      EXPECT_EQ(got, kJan2001 + first_of_month[i] * 86400) << text;
    }
  }
}

// The day field itself accepts any two digits from 00 to 99, so the false rows are turned down
// later, when the day is compared with the length of its month. The February rows cover the
// century rule: 1900 and 0100 divide by 100 but not by 400 and have 28 days, while 2000 and 0000
// divide by 400 and have 29.
TEST(Timestamp, DayMustExistInItsMonth) {
  const struct {
    std::string_view date;
    bool ok;
  } cases[] = {
      {"31/Jan/2001", true},  {"32/Jan/2001", false}, {"00/Jan/2001", false},
      {"99/Jan/2001", false}, {"28/Feb/2001", true},  {"29/Feb/2023", false},
      {"29/Feb/2024", true},  {"29/Feb/1900", false}, {"29/Feb/2000", true},
      {"30/Feb/2000", false}, {"29/Feb/0000", true},  {"29/Feb/0100", false},
      {"31/Mar/2001", true},  {"30/Apr/2001", true},  {"31/Apr/2001", false},
      {"31/May/2001", true},  {"31/Jun/2001", false}, {"31/Jul/2001", true},
      {"31/Aug/2001", true},  {"31/Sep/2001", false}, {"31/Oct/2001", true},
      {"31/Nov/2001", false}, {"31/Dec/2001", true},
  };
  for (const auto& c : cases) {
    // The fixed tail is valid and brings the text to 26 bytes, above the parser's minimum of 25,
    // so the outcome depends on the date alone.
    const std::string text = std::string(c.date) + ":00:00:00 +0000";
    int64_t got = 0;
    EXPECT_EQ(ParseTimestamp(text, &got), c.ok) << text;
  }
}

// Most rows break one part of an otherwise valid stamp. In the fraction rows, ".1000000000" is
// refused at its tenth digit, where the value reaches one thousand million; 2^64 + 1 would wrap
// round to 1 in a 64-bit sum if the parser did not stop early.
TEST(Timestamp, RejectsMalformedText) {
  // The sv suffix takes the length from the literal, not from the first NUL. Without it the last
  // row would lose its "\0" and become a valid stamp.
  const std::string_view cases[] = {
      ""sv,
      // Day, month and year.
      "1/Oct/2000:13:55:36 -0700"sv,
      "100/Oct/2000:13:55:36 -0700"sv,
      "1a/Oct/2000:13:55:36 -0700"sv,
      "10/October/2000:13:55:36 -0700"sv,
      "10/0ct/2000:13:55:36 -0700"sv,
      "10/Oct/00:13:55:36 -0700"sv,
      "10/Oct/20000:13:55:36 -0700"sv,
      "10-Oct-2000:13:55:36 -0700"sv,
      "10/Oct/2000 13:55:36 -0700"sv,
      // Time of day.
      "10/Oct/2000:24:00:00 -0700"sv,
      "10/Oct/2000:123:55:36 -0700"sv,
      "10/Oct/2000::55:36 -0700"sv,
      "10/Oct/2000:13:60:36 -0700"sv,
      "10/Oct/2000:13:5:36 -0700"sv,
      "10/Oct/2000:13:55:60 -0700"sv,
      "10/Oct/2000:13:55:6 -0700"sv,
      "10/Oct/2000:13:55 -0700"sv,
      // Fraction.
      "10/Oct/2000:13:55:36.1000000000 -0700"sv,
      "10/Oct/2000:13:55:36.18446744073709551617 -0700"sv,  // 2^64 + 1
      "10/Oct/2000:13:55:36. -0700"sv,
      "10/Oct/2000:13:55:36.-0700"sv,
      "10/Oct/2000:13:55:36,123 -0700"sv,
      "10/Oct/2000:13:55:36.12.3 -0700"sv,
      // Separator before the offset.
      "10/Oct/2000:13:55:36-0700"sv,
      "10/Oct/2000:13:55:36\t-0700"sv,
      "10/Oct/2000:13:55:36 \t-0700"sv,
      // Offset.
      "10/Oct/2000:13:55:36"sv,
      "10/Oct/2000:13:55:36 "sv,
      "10/Oct/2000:13:55:36 -07:00"sv,
      "10/Oct/2000:13:55:36 -070"sv,
      "10/Oct/2000:13:55:36 -07000"sv,
      "10/Oct/2000:13:55:36 07000"sv,
      "10/Oct/2000:13:55:36 UTC"sv,
      "10/Oct/2000:13:55:36 GMT+0"sv,
      "10/Oct/2000:13:55:36 Z"sv,
      "10/Oct/2000:13:55:36 -07ab"sv,
      "10/Oct/2000:13:55:36 -+-00"sv,
      "10/Oct/2000:13:55:36 -0+-1"sv,
      "10/Oct/2000:13:55:36 - 100"sv,
      // Anything before the day or after the offset.
      " 10/Oct/2000:13:55:36 -0700"sv,
      "[10/Oct/2000:13:55:36 -0700]"sv,
      "10/Oct/2000:13:55:36 -0700 "sv,
      "10/Oct/2000:13:55:36 -0700\n"sv,
      "10/Oct/2000:13:55:36 -0700\0"sv,
  };
  for (std::string_view text : cases) {
    // A value that no row could leave by accident: the parser must not write its output before all
    // checks have passed, and 12345 still being there afterwards shows that.
    int64_t got = 12345;
    EXPECT_FALSE(ParseTimestamp(text, &got)) << '"' << text << '"';
    EXPECT_EQ(got, 12345) << "output changed for \"" << text << '"';
  }
}

// Each text is copied into a buffer of exactly its size, so that a read past
// its end shows under the sanitizers, and no proper prefix may parse.
TEST(Timestamp, ReadsOnlyWithinTheText) {
  // The second stamp is exactly 25 bytes, the shortest length accepted. The third has a fraction
  // and several spaces, so cuts also fall inside the two loops that run until the end of the text.
  const std::string_view stamps[] = {
      "10/Oct/2000:13:55:36 -0700",
      "10/Oct/2000:1:55:36 -+1+5",
      "10/Oct/2000:13:55:36.000123456   +0000",
  };
  for (std::string_view stamp : stamps) {
    // The bound is inclusive: n runs from the empty text to the whole stamp, and that last round
    // is the one that must parse.
    for (std::size_t n = 0; n <= stamp.size(); ++n) {
      // No terminator is added, so the byte after the text lies outside the allocation. For n == 0
      // the pointer is still not null, which memcpy requires even when it copies nothing.
      auto buffer = std::make_unique<char[]>(n);
      std::memcpy(buffer.get(), stamp.data(), n);
      int64_t got = 0;
      EXPECT_EQ(ParseTimestamp(std::string_view(buffer.get(), n), &got), n == stamp.size())
          << stamp.substr(0, n);
    }
  }
  // Bytes past the end of the view are not part of the text.
  const std::string_view longer = "10/Oct/2000:13:55:36 -07001";
  int64_t got = 0;
  // The view leaves out the final "1". Were that byte counted, six bytes would follow the space
  // instead of five and the stamp would be refused.
  EXPECT_TRUE(ParseTimestamp(longer.substr(0, longer.size() - 1), &got));
  EXPECT_EQ(got, kOct10 + 7 * 3600);
}

}  // namespace
}  // namespace uritally
