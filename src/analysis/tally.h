// The tally `counts`: how many in-window requests each URI received.
#ifndef URITALLY_ANALYSIS_TALLY_H_
#define URITALLY_ANALYSIS_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace uritally {

/// Hashes URI text with XXH3 under a seed drawn at random once per process,
/// so that a log crafted with colliding URIs cannot slow the tally down: the
/// attacker cannot know which keys will collide in this run.
struct SeededHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const;
};

struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

/// The process's hash seed.
uint64_t HashSeed();

using Counts = absl::flat_hash_map<std::string, int64_t, SeededHash, KeyEqual>;

/// Adds one request for `uri`, creating its entry with 1 when it is new.
/// The key is copied only when it is new.
inline void AddRequest(Counts& counts, std::string_view uri) {
  counts.lazy_emplace(uri, [uri](const Counts::constructor& ctor) { ctor(uri, 0); })->second += 1;
}

/// Adds every count of `from` to `into`.
void MergeCounts(Counts& into, const Counts& from);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_TALLY_H_
