#include "analysis/timestamp.h"

namespace uritally {
// Placeholder until the timestamp form lands.
bool ParseTimestamp(std::string_view, int64_t*) { return false; }
int64_t TimestampOrZero(std::string_view text) {
  int64_t t = kZeroInstant;
  ParseTimestamp(text, &t);
  return t;
}
}  // namespace uritally
