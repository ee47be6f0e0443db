// The report: the ranked tally beneath a banner that names the author, a
// contact address and how long the analysis took.
#ifndef URITALLY_ANALYSIS_REPORT_H_
#define URITALLY_ANALYSIS_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tally.h"
#include "common/large_alloc.h"
#include "common/status.h"

namespace uritally {

/// The contact address that the banner gives.
inline constexpr std::string_view kContactEmail = "tamsorel@uritally.org";

/// One ranked entry: a URI and its count.
struct kv {
  std::string_view Key;  ///< the URI, as the tally holds it
  int64_t Value;         ///< its count
};

/// The ranked list `ss`.
using Ranking = std::vector<kv, LargeAllocator<kv>>;

/// The entries of `counts`, most requested first; equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The keys
/// refer to `counts`, which must outlive the result. A large tally is
/// ranked on two threads when `threads` allows more than one and a second
/// one can be started. Throws std::bad_alloc when memory runs out.
Ranking Rank(const Counts& counts, unsigned threads);

/// The banner, ending with the empty line that separates it from the list.
std::string Banner(std::string_view elapsed);

/// Writes the banner and then "URI count\n" for every entry of `ss`; a long
/// list is made on two threads when `threads` allows more than one. When
/// `fd` is a regular file and writing fails, the file is cut back to the
/// length it had before, so that no part of a report is left to be taken
/// for a whole one.
/// Throws std::bad_alloc, having written nothing, when memory runs out.
Status WriteReport(int fd, std::string_view banner, const Ranking& ss, unsigned threads);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_REPORT_H_
