// SPDX-License-Identifier: Apache-2.0
#include "analysis/duration.h"

#include <cstdint>
#include <string>

namespace uritally {
namespace {

constexpr uint64_t kMicrosecond = 1'000;
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;

char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

char* PutUint(char* out, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Writes "." and `fraction` as a `width`-digit fraction with its trailing
// zeros dropped; writes nothing when the fraction is zero.
char* PutFraction(char* out, uint64_t fraction, int width) {
  if (fraction == 0) return out;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --width;
  }
  *out++ = '.';
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + width;
}

}  // namespace

std::string FormatDuration(int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";

  // The longest text, that of INT64_MIN, is "-2562047h47m16.854775808s".
  char buffer[32];
  char* out = buffer;
  // Unsigned negation, so that INT64_MIN has a magnitude too.
  uint64_t magnitude = static_cast<uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }

  if (magnitude < kMicrosecond) {
    out = PutUint(out, magnitude);
    out = PutText(out, "ns");
  } else if (magnitude < kMillisecond) {
    out = PutUint(out, magnitude / kMicrosecond);
    out = PutFraction(out, magnitude % kMicrosecond, 3);
    out = PutText(out, "\xC2\xB5s");  // micro sign
  } else if (magnitude < kSecond) {
    out = PutUint(out, magnitude / kMillisecond);
    out = PutFraction(out, magnitude % kMillisecond, 6);
    out = PutText(out, "ms");
  } else {
    const uint64_t seconds = magnitude / kSecond;
    if (seconds >= 3600) {
      out = PutUint(out, seconds / 3600);
      *out++ = 'h';
    }
    if (seconds >= 60) {
      out = PutUint(out, seconds / 60 % 60);
      *out++ = 'm';
    }
    out = PutUint(out, seconds % 60);
    out = PutFraction(out, magnitude % kSecond, 9);
    *out++ = 's';
  }
  return std::string(buffer, out);
}

}  // namespace uritally
