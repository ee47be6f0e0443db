// SPDX-License-Identifier: Apache-2.0
#include "merge/merged_counts.h"

#include <utility>

#include "analysis/ranking.h"

namespace uritally {

void MergedCounts::Flush() {
  ahead_.Drain([this](const Pending& p) { counts_.Add(p.key, p.count); });
}

bool MergedCounts::AddChecked(std::string_view uri, int64_t count) {
  if (!checked_) {
    counts_.ForEach([this](std::string_view u, int64_t c) { wide_.emplace(u, c); });
    counts_ = Counts();
    checked_ = true;
  }
  auto [it, added] = wide_.try_emplace(std::string(uri), 0);
  int64_t sum = 0;
  if (__builtin_add_overflow(it->second, count, &sum)) {
    if (added) wide_.erase(it);
    return false;
  }
  it->second = sum;
  return true;
}

Ranking MergedCounts::Rank(unsigned threads) {
  Flush();
  if (checked_) {
    // Every sum is within range: the tally can hold them again.
    counts_ = Counts();
    for (const auto& [uri, count] : wide_) counts_.Add(Counts::MakeKey(uri), count);
    wide_.clear();
    checked_ = false;
    total_ = kMax;  // no longer the sum; only ever compared against
  }
  return uritally::Rank(counts_, Executor(threads));
}

}  // namespace uritally
