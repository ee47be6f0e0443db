// SPDX-License-Identifier: Apache-2.0
// Ranking a tally: most requested first, equal counts in ascending byte
// order of the URI. A large tally is ranked in two halves at the same time
// when the executor it is given has a second thread.
#ifndef URITALLY_ANALYSIS_RANKING_H_
#define URITALLY_ANALYSIS_RANKING_H_

#include <cstdint>
#include <string_view>

#include "analysis/tally.h"
#include "common/executor.h"
#include "common/large_array.h"

namespace uritally {

/// One ranked entry: a URI and its count.
struct kv {
  std::string_view Key;  ///< the URI, as the tally holds it
  int64_t Value;         ///< its count
};

/// The ranked list `ss`: its entries in order, in large memory of its own.
using Ranking = LargeArray<kv>;

/// The entries of `counts`, most requested first; equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The keys
/// refer to `counts`, which must outlive the result. A large tally is
/// ranked in halves on two threads when `executor` has them. Throws
/// std::bad_alloc when memory runs out.
Ranking Rank(const Counts& counts, const Executor& executor);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_RANKING_H_
