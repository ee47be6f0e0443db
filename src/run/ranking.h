// Ranking a tally, a large one on two threads.
#ifndef URITALLY_RUN_RANKING_H_
#define URITALLY_RUN_RANKING_H_

#include "analysis/report.h"
#include "analysis/tally.h"

namespace uritally {

/// The entries of `counts`, most requested first; equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The keys
/// refer to `counts`, which must outlive the result. A large tally is
/// ranked on two threads when `threads` allows more than one and a second
/// one can be started. Throws std::bad_alloc when memory runs out.
Ranking Rank(const Counts& counts, unsigned threads);

}  // namespace uritally

#endif  // URITALLY_RUN_RANKING_H_
