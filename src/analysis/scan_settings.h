// SPDX-License-Identifier: Apache-2.0
// What the analysis of the lines reads of the settings, and the fields of a
// line that it needs.
#ifndef URITALLY_ANALYSIS_SCAN_SETTINGS_H_
#define URITALLY_ANALYSIS_SCAN_SETTINGS_H_

#include <cstdint>

namespace uritally {

struct ScanSettings {
  int64_t start_time = 0;     ///< window start, Unix seconds, inclusive
  int64_t end_time = 0;       ///< window end, Unix seconds, inclusive
  int64_t time_position = 0;  ///< field of the first half of the timestamp
  int64_t uri_position = 0;   ///< field of the URI
};

/// The ordinals of the fields that the analysis reads, counted from 0:
/// the URI's and the timestamp's two halves. kNoField for a field that
/// selects none (a negative position, or a timestamp whose second half
/// would lie beyond the 64-bit range).
struct NeededFields {
  static constexpr uint64_t kNoField = UINT64_MAX;
  uint64_t uri = kNoField;
  uint64_t time1 = kNoField;
  uint64_t time2 = kNoField;
};

inline NeededFields NeededFieldsOf(const ScanSettings& settings) {
  NeededFields f;
  if (settings.uri_position >= 0) f.uri = static_cast<uint64_t>(settings.uri_position);
  if (settings.time_position >= 0 && settings.time_position < INT64_MAX) {
    f.time1 = static_cast<uint64_t>(settings.time_position);
    f.time2 = f.time1 + 1;
  }
  return f;
}

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_SCAN_SETTINGS_H_
