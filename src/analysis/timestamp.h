// SPDX-License-Identifier: Apache-2.0
// The access-log timestamp form, e.g. "10/Oct/2000:13:55:36 -0700", and the
// ISO 8601 form that nginx's $time_iso8601 writes, "2000-10-10T13:55:36-07:00".
#ifndef URITALLY_ANALYSIS_TIMESTAMP_H_
#define URITALLY_ANALYSIS_TIMESTAMP_H_

#include <cstdint>
#include <string_view>

namespace uritally {

/// The instant that a timestamp which does not parse stands for:
/// 0001-01-01 00:00:00 UTC in Unix seconds.
inline constexpr int64_t kZeroInstant = -62135596800;

/// Parses `text` as a whole against the access-log timestamp form and stores
/// its instant in whole Unix seconds (any fraction dropped). Returns false,
/// leaving *unix_seconds untouched, when the text does not have the form.
bool ParseTimestamp(std::string_view text, int64_t* unix_seconds);

/// Parses `text` as a whole as an ISO 8601 date and time with its zone:
/// "YYYY-MM-DDTHH:MM:SS", an optional fraction (dropped, as above), then
/// "Z" or an offset "+HH:MM" ("+HHMM" too); "T" and "Z" in either case.
/// Returns false, leaving *unix_seconds untouched, when the text does not
/// have the form.
bool ParseIsoTimestamp(std::string_view text, int64_t* unix_seconds);

/// Whether `text` begins as an ISO 8601 date does: four digits and a dash.
/// A text of the access-log form never does.
inline bool HasIsoShape(std::string_view text) {
  return text.size() > 4 && text[4] == '-' && static_cast<unsigned char>(text[0] - '0') < 10;
}

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_TIMESTAMP_H_
