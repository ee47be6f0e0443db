// Ranking a tally: most requested first, equal counts in ascending byte
// order of the URI. A large tally is ranked in two halves at the same time
// when the executor it is given has a second thread.
#ifndef URITALLY_ANALYSIS_RANKING_H_
#define URITALLY_ANALYSIS_RANKING_H_

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/tally.h"
#include "common/executor.h"
#include "common/large_alloc.h"

namespace uritally {

/// One ranked entry: a URI and its count.
struct kv {
  std::string_view Key;  ///< the URI, as the tally holds it
  int64_t Value;         ///< its count
};

/// The allocator of the ranked list. A list made at its full size is left
/// as the memory came, not zeroed first: the ranking writes every entry
/// before any is read, and a large list's fresh pages are then first
/// touched by the threads that fill them.
struct RankingAllocator : LargeAllocator<kv> {
  template <typename U>
  struct rebind {
    using other = std::conditional_t<std::is_same_v<U, kv>, RankingAllocator, LargeAllocator<U>>;
  };
  void construct(kv*) {}
  template <typename... Args>
  void construct(kv* p, Args&&... args) {
    ::new (static_cast<void*>(p)) kv{std::forward<Args>(args)...};
  }
};

/// The ranked list `ss`.
using Ranking = std::vector<kv, RankingAllocator>;

/// The entries of `counts`, most requested first; equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The keys
/// refer to `counts`, which must outlive the result. A large tally is
/// ranked in halves on two threads when `executor` has them. Throws
/// std::bad_alloc when memory runs out.
Ranking Rank(const Counts& counts, const Executor& executor);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_RANKING_H_
