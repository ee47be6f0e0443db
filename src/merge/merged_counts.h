// SPDX-License-Identifier: Apache-2.0
// MergedCounts: the sum of many reports' counts per URI, kept exact.
//
// The counts of one URI may add up to more than a 64-bit count holds. While
// the sum of every count added stays within that range, no URI's sum can
// leave it, and the counts go straight into a tally. Once that sum passes
// the bound, the tally moves into a map whose every addition is checked, so
// that the one URI whose sum overflows is named. Real reports never get
// there; crafted ones can, and must get an error rather than a wrong count.
#ifndef URITALLY_MERGE_MERGED_COUNTS_H_
#define URITALLY_MERGE_MERGED_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/lookups_ahead.h"
#include "analysis/report.h"
#include "analysis/tally.h"

namespace uritally {

class MergedCounts {
 public:
  /// With `paths`, each URI counts under its path: what comes before its
  /// first '?'.
  explicit MergedCounts(bool paths = false) : paths_(paths) {}

  /// Adds `count` (at least 0) to the sum of `uri`. Returns false, and
  /// changes nothing, when that sum would pass the largest 64-bit count.
  /// The addition may wait until Flush: the bytes of `uri` must stay as
  /// they are until then.
  bool Add(std::string_view uri, int64_t count) {
    if (paths_) {
      if (const void* q = std::memchr(uri.data(), '?', uri.size()); q != nullptr) {
        uri = uri.substr(0, static_cast<size_t>(static_cast<const char*>(q) - uri.data()));
      }
    }
    if (!checked_ && count <= kMax - total_) {
      total_ += count;
      AddLater(Counts::MakeKey(uri), count);
      return true;
    }
    Flush();
    return AddChecked(uri, count);
  }

  /// Makes every addition that is waiting.
  void Flush();

  /// The URIs ranked as a report lists them. The keys refer to this object,
  /// which must outlive the result and not change while it is used. A
  /// large list is ranked on two threads when `threads` allows more than one.
  Ranking Rank(unsigned threads);

 private:
  static constexpr int64_t kMax = INT64_MAX;

  // The tally is larger than the processor's caches: an addition is made
  // some additions after the memory it reads was asked for, so that the
  // memory of many is fetched at once, as the scan does.
  struct Pending {
    Counts::Key key;
    int64_t count;
  };

  void AddLater(const Counts::Key& key, int64_t count) {
    ahead_.Push([this](const Pending& oldest) { counts_.Add(oldest.key, oldest.count); },
                [&](Pending& slot) {
                  slot = {key, count};
                  counts_.Prefetch(key);
                },
                [this](const Pending& half) { counts_.Warm(half.key); });
  }
  bool AddChecked(std::string_view uri, int64_t count);

  LookupsAhead<Pending> ahead_;
  Counts counts_;
  int64_t total_ = 0;     // the sum of every count in counts_, while !checked_
  bool checked_ = false;  // the counts are in wide_, and counts_ is empty
  bool paths_;
  std::unordered_map<std::string, int64_t> wide_;
};

}  // namespace uritally

#endif  // URITALLY_MERGE_MERGED_COUNTS_H_
