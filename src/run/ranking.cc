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
  if (!ranker.in_halves()) {
    ranker.SortWhole();
    return ranker.Take();
  }
  // Each thread sorts, refines and lists its side of the middle item.
  ranker.Split();
  RunBoth([&] { ranker.Sort(0); }, [&] { ranker.Sort(1); });
  ranker.FindMiddleRun();
  RunBoth([&] { ranker.Finish(0); }, [&] { ranker.Finish(1); });
  return ranker.Take();
}

}  // namespace uritally
