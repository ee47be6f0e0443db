#include "analysis/duration.h"

namespace uritally {
// Placeholder until the elapsed-time text lands.
std::string FormatDuration(int64_t nanoseconds) { return std::to_string(nanoseconds) + "ns"; }
}  // namespace uritally
