// SPDX-License-Identifier: Apache-2.0
// The elapsed-time text of the report banner ("1.5ms", "1m1.25s", ...).
#ifndef URITALLY_ANALYSIS_DURATION_H_
#define URITALLY_ANALYSIS_DURATION_H_

#include <cstdint>
#include <string>

namespace uritally {

/// Formats a signed count of nanoseconds: "0s", "999ns", "1.001µs",
/// "15.625ms", "1h2m3s"; the fraction is exact, without trailing zeros.
std::string FormatDuration(int64_t nanoseconds);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_DURATION_H_
