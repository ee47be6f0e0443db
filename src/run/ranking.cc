/*
 * Takes a Ranker through listing, sorting and handing over the result, running the two halves of a
 * step together where the Ranker works in halves.
 */
#include "run/ranking.h"

#include "common/thread_start.h"

namespace uritally {

Ranking Rank(const Counts& counts, unsigned threads) {
  Ranker ranker(counts, threads > 1);
  if (ranker.lists_in_halves()) {
    RunBoth([&] { ranker.List(1); }, [&] { ranker.List(0); });
  } else {
    ranker.List(0);
  }
  // Asked only after listing is done, and separately from lists_in_halves.
  if (!ranker.in_halves()) {
    ranker.SortWhole();
    return ranker.Take();
  }
  // Each thread sorts and lists its half.
  ranker.Split();
  RunBoth([&] { ranker.Sort(0); }, [&] { ranker.Sort(1); });
  return ranker.Take();
}

}  // namespace uritally
