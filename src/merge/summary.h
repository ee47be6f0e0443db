// SPDX-License-Identifier: Apache-2.0
//
// Summary: what the forms of a merged report tell beside its rows: the run
// time, the totals, the rows left out and the inputs that were summed.
#ifndef URITALLY_MERGE_SUMMARY_H_
#define URITALLY_MERGE_SUMMARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ranking.h"
#include "merge/escapes.h"

namespace uritally {

/// An input of the merge and the number of reports it held.
struct Source {
  std::string name;  ///< as messages show it
  int64_t reports = 0;
};

struct Summary {
  std::string run_time;  ///< as the banner writes it
  int64_t run_time_ns = 0;
  bool paths = false;           ///< the rows are paths (--paths)
  WideCount requests = 0;       ///< the sum of every count
  size_t uris = 0;              ///< the distinct URIs, or paths
  size_t rows = 0;              ///< the first `rows` entries are listed
  WideCount rest_requests = 0;  ///< the sum of the counts not listed
  std::vector<Source> sources;

  size_t rest_uris() const { return uris - rows; }
};

/// The totals of `ss` when its first min(`top`, its size) entries are
/// listed; the other fields are left as they are.
inline void Count(const Ranking& ss, uint64_t top, Summary* summary) {
  summary->uris = ss.size();
  summary->rows = top < ss.size() ? static_cast<size_t>(top) : ss.size();
  WideCount listed = 0;
  WideCount rest = 0;
  for (size_t i = 0; i < summary->rows; ++i) listed += static_cast<uint64_t>(ss[i].Value);
  for (size_t i = summary->rows; i < ss.size(); ++i) rest += static_cast<uint64_t>(ss[i].Value);
  summary->requests = listed + rest;
  summary->rest_requests = rest;
}

}  // namespace uritally

#endif  // URITALLY_MERGE_SUMMARY_H_
