// SPDX-License-Identifier: Apache-2.0
#include "analysis/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace uritally {
namespace {

// Checks FormatDuration against tables that pair a nanosecond count with its exact text. Each test
// builds its own table and passes it to ExpectTexts, which compares row by row. The micro sign is
// spelled as its two UTF-8 bytes.
struct DurationCase {
  int64_t nanoseconds;
  std::string text;
};

// `count` must be the array's length, since the pointer carries none. EXPECT_EQ does not stop the
// loop, so one run reports every wrong row.
void ExpectTexts(const DurationCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(FormatDuration(cases[i].nanoseconds), cases[i].text)
        << "nanoseconds = " << cases[i].nanoseconds;
  }
}

// Rows straddle the unit switches: 999 stays "999ns", 1'000 becomes microseconds. Above a minute,
// zero units remain, as in "1h0m0s".
TEST(Duration, EachUnitAndItsBoundaries) {
  const DurationCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {1'001, "1.001\xC2\xB5s"},
      {500'000, "500\xC2\xB5s"},
      {999'999, "999.999\xC2\xB5s"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {15'625'000, "15.625ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {61'250'000'000, "1m1.25s"},
      {3'599'000'000'000, "59m59s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'600'500'000'000, "1h0m0.5s"},
      {3'723'000'000'000, "1h2m3s"},
      {86'400'000'000'000, "24h0m0s"},
  };
  ExpectTexts(cases, std::size(cases));
}

// Zeros inside the fraction stay; only the trailing ones go.
TEST(Duration, FractionKeepsInnerZerosDownToTheNanosecond) {
  // For 3'600'000'000'010 the nine-digit remainder is 10; dropping one zero leaves 1 in eight
  // digits, ".00000001".
  const DurationCase cases[] = {
      {1'010, "1.01\xC2\xB5s"},        {1'000'001, "1.000001ms"},
      {1'000'000'001, "1.000000001s"}, {3'600'000'000'010, "1h0m0.00000001s"},
      {10'000'000'000, "10s"},
  };
  ExpectTexts(cases, std::size(cases));
}

TEST(Duration, NegativeValuesAndExtremes) {
  // The minimum's magnitude is one more than the maximum, hence the endings 808 and 807.
  const DurationCase cases[] = {
      {-1, "-1ns"},
      {-1'001, "-1.001\xC2\xB5s"},
      {-1'500'000, "-1.5ms"},
      {-3'723'000'000'000, "-1h2m3s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  ExpectTexts(cases, std::size(cases));
}

}  // namespace
}  // namespace uritally
