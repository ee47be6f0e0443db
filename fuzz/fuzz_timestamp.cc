// SPDX-License-Identifier: Apache-2.0
// ParseTimestamp and ParseIsoTimestamp. An input whose first byte is even
// is parsed as it stands (after that byte) by both and must not crash; what
// they accept must be a whole text, so that one more byte makes it fail, and
// no text has both forms. An input whose first byte is odd describes a
// date, time and zone offset: they are written in the log's form, or in the
// ISO 8601 form when the byte's bit 1 is set, with the variations the form
// allows, and the instant must be what std::chrono makes of them.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/timestamp.h"
#include "common/render.h"

namespace {

using uritally::ParseIsoTimestamp;
using uritally::ParseTimestamp;
using uritally::Quote;

constexpr int64_t kUntouched = 0x5eed5eed5eed5eed;

[[noreturn]] void Fail(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "ParseTimestamp(%s): %s\n", Quote(text).c_str(), what.c_str());
  std::abort();
}

using Parser = bool (*)(std::string_view, int64_t*);

void CheckRaw(std::string_view text, Parser parse) {
  int64_t seconds = kUntouched;
  const bool ok = parse(text, &seconds);
  if (!ok && seconds != kUntouched) Fail(text, "wrote a value although it failed");
  if (!ok) return;
  // Years 0 to 9999 and offsets of at most 99:99 keep the instant in range.
  constexpr int64_t kMaxOffset = 99 * 3600 + 99 * 60;
  constexpr int64_t kLowest = -62167219200 - kMaxOffset;   // 0000-01-01 00:00:00
  constexpr int64_t kHighest = 253402300799 + kMaxOffset;  // 9999-12-31 23:59:59
  if (seconds < kLowest || seconds > kHighest) Fail(text, "instant out of every year's range");
  for (char extra : {'0', ' ', '+', 'x'}) {
    int64_t ignored;
    if (parse(std::string(text) + extra, &ignored)) {
      Fail(text, std::string("still accepted with '") + extra + "' appended");
    }
  }
}

void CheckBothForms(std::string_view text) {
  CheckRaw(text, ParseTimestamp);
  CheckRaw(text, ParseIsoTimestamp);
  int64_t a, b;
  if (ParseTimestamp(text, &a) && ParseIsoTimestamp(text, &b)) Fail(text, "read in both forms");
}

// A date and time as $time_iso8601 writes it, and in the variations that
// the form allows: "t" and "z" in lower case, a fraction, "Z" for UTC, an
// offset without its colon. Offsets past 23:59 must be refused.
void CheckIso(FuzzedDataProvider& in) {
  using namespace std::chrono;
  const int year = in.ConsumeIntegralInRange(0, 9999);
  const unsigned month = in.ConsumeIntegralInRange(1u, 12u);
  unsigned day = in.ConsumeIntegralInRange(1u, 31u);
  if (in.ConsumeIntegralInRange(0, 15) == 0) day = in.ConsumeIntegralInRange(0u, 99u);
  const int hour = in.ConsumeIntegralInRange(0, 23);
  const int minute = in.ConsumeIntegralInRange(0, 59);
  const int second = in.ConsumeIntegralInRange(0, 59);
  const bool west = in.ConsumeBool();
  const int offset_hours = in.ConsumeIntegralInRange(0, 25);
  const int offset_minutes = in.ConsumeIntegralInRange(0, 61);
  const int zone_form = in.ConsumeIntegralInRange(0, 3);  // +hh:mm, +hhmm, Z, z
  const bool lower_t = in.ConsumeBool();
  const int fraction_digits = in.ConsumeIntegralInRange(0, 9);

  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u%c%02d:%02d:%02d", year, month, day,
                lower_t ? 't' : 'T', hour, minute, second);
  std::string stamp = text;
  if (fraction_digits > 0) {
    stamp += '.';
    for (int k = 0; k < fraction_digits; ++k) {
      stamp += static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9));
    }
  }
  int offset_seconds = 0;
  bool offset_ok = true;
  if (zone_form >= 2) {
    stamp += zone_form == 2 ? 'Z' : 'z';
  } else {
    std::snprintf(text, sizeof(text), zone_form == 0 ? "%c%02d:%02d" : "%c%02d%02d",
                  west ? '-' : '+', offset_hours, offset_minutes);
    stamp += text;
    offset_seconds = (west ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
    offset_ok = offset_hours <= 23 && offset_minutes <= 59;
  }

  const year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                            std::chrono::day{day}};
  int64_t instant = kUntouched;
  const bool ok = ParseIsoTimestamp(stamp, &instant);
  if (!date.ok() || !offset_ok) {
    if (ok) Fail(stamp, "accepted a day or an offset that does not exist");
    return;
  }
  const sys_seconds expected = sys_days{date} + hours{hour} + minutes{minute} +
                               std::chrono::seconds{second} - std::chrono::seconds{offset_seconds};
  if (!ok) Fail(stamp, "rejected");
  if (instant != expected.time_since_epoch().count()) {
    Fail(stamp, "instant " + std::to_string(instant) + ", expected " +
                    std::to_string(expected.time_since_epoch().count()));
  }
}

void CheckStructured(FuzzedDataProvider& in) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int year = in.ConsumeIntegralInRange(0, 9999);
  const unsigned month = in.ConsumeIntegralInRange(1u, 12u);
  // Mostly real days; sometimes 0 or a day past the month's end.
  unsigned day = in.ConsumeIntegralInRange(1u, 31u);
  if (in.ConsumeIntegralInRange(0, 15) == 0) day = in.ConsumeIntegralInRange(0u, 99u);
  const int hour = in.ConsumeIntegralInRange(0, 23);
  const int minute = in.ConsumeIntegralInRange(0, 59);
  const int second = in.ConsumeIntegralInRange(0, 59);
  const bool west = in.ConsumeBool();
  const int offset_hours = in.ConsumeIntegralInRange(0, 99);
  const int offset_minutes = in.ConsumeIntegralInRange(0, 99);
  const bool one_digit_hour = hour < 10 && in.ConsumeBool();
  const int fraction_digits = in.ConsumeIntegralInRange(0, 9);
  const int spaces = in.ConsumeIntegralInRange(1, 3);
  const uint8_t month_case = in.ConsumeIntegral<uint8_t>();

  std::string name = kMonths[month - 1];
  for (int k = 0; k < 3; ++k) {
    if (month_case >> k & 1) name[k] = static_cast<char>(name[k] ^ 0x20);  // flip the case
  }
  char text[96];
  std::snprintf(text, sizeof(text), "%02u/%s/%04d:%0*d:%02d:%02d", day, name.c_str(), year,
                one_digit_hour ? 1 : 2, hour, minute, second);
  std::string stamp = text;
  if (fraction_digits > 0) {
    stamp += '.';
    for (int k = 0; k < fraction_digits; ++k) {
      stamp += static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9));
    }
  }
  stamp += std::string(spaces, ' ');
  std::snprintf(text, sizeof(text), "%c%02d%02d", west ? '-' : '+', offset_hours, offset_minutes);
  stamp += text;

  const year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                            std::chrono::day{day}};
  int64_t instant = kUntouched;
  const bool ok = ParseTimestamp(stamp, &instant);
  if (!date.ok()) {
    if (ok) Fail(stamp, "accepted a day that the month does not have");
    return;
  }
  const auto offset = hours{offset_hours} + minutes{offset_minutes};
  const sys_seconds expected = sys_days{date} + hours{hour} + minutes{minute} +
                               std::chrono::seconds{second} - (west ? -offset : offset);
  if (!ok) Fail(stamp, "rejected");
  if (instant != expected.time_since_epoch().count()) {
    Fail(stamp, "instant " + std::to_string(instant) + ", expected " +
                    std::to_string(expected.time_since_epoch().count()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    CheckBothForms(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    if ((data[0] & 2) != 0) {
      CheckIso(in);
    } else {
      CheckStructured(in);
    }
  }
  return 0;
}
