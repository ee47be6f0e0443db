// The access-log timestamp form, e.g. "10/Oct/2000:13:55:36 -0700".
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

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_TIMESTAMP_H_
