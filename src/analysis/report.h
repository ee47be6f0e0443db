// The report: the ranked tally beneath a banner that names the author, a
// contact address and how long the analysis took. Here it is made in
// memory; run/report_writer writes it out.
#ifndef URITALLY_ANALYSIS_REPORT_H_
#define URITALLY_ANALYSIS_REPORT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tally.h"
#include "common/large_alloc.h"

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

/// Ranks the entries of a tally: most requested first, equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The
/// keys refer to the tally, which must outlive the result.
///
/// The work comes in steps, a large tally's in halves that may run at the
/// same time on two threads when the caller has a second one: List(0) and
/// List(1); then, when in_halves(), Split(), Sort(0) and Sort(1),
/// FindMiddleRun(), Finish(0) and Finish(1); otherwise SortWhole(). Each
/// step begins once the ones before it are done. Take() hands the list
/// over. Throws std::bad_alloc when memory runs out.
class Ranker {
 public:
  /// Readies the ranking of `counts`, in halves when `two_threads` and the
  /// tally is large enough for halves to pay.
  Ranker(const Counts& counts, bool two_threads);
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;

  bool in_halves() const { return in_halves_; }
  /// Whether List(1) has any parts of the tally to list.
  bool lists_in_halves() const { return split_ < counts_.parts(); }

  /// Lists the entries of half of the tally's parts as items to sort.
  void List(int half);
  /// Sorts every item and lists them in order.
  void SortWhole();
  /// Puts the middle item in its place, the ones before it before it.
  void Split();
  /// Sorts the items before the middle one, or from it on.
  void Sort(int half);
  /// Finds the run of items that tie with the middle one, on both sides.
  void FindMiddleRun();
  /// Puts the items of a half in their final order and lists them; half 1
  /// takes the run that ties with the middle item.
  void Finish(int half);

  Ranking Take() { return std::move(ss_); }

 private:
  const Counts& counts_;
  bool in_halves_;
  Ranking ss_;
  kv* items_;
  kv* end_;
  kv* mid_;
  size_t split_ = 0;         // the first part of List(1)
  size_t before_split_ = 0;  // the entries of the parts before it
  kv* lo_ = nullptr;         // the run that ties with the middle item
  kv* hi_ = nullptr;
};

/// The banner, ending with the empty line that separates it from the list.
std::string Banner(std::string_view elapsed);

/// The bytes that a line needs beyond its URI: " ", a count of at most 20
/// characters and "\n".
inline constexpr size_t kCountRoom = 22;

/// Makes "URI count\n" for `entry` at `p`, which has room for it, and
/// returns where the line ends. Without `with_uri` it makes only
/// " count\n", for a URI that the caller writes out on its own.
inline char* FormatLine(char* p, const kv& entry, bool with_uri) {
  if (with_uri) {
    std::memcpy(p, entry.Key.data(), entry.Key.size());
    p += entry.Key.size();
  }
  *p++ = ' ';
  p = std::to_chars(p, p + 20, entry.Value).ptr;
  *p++ = '\n';
  return p;
}

/// Makes the lines of the entries of `ss` from `first` on at `text`, as
/// many as fit in `room` bytes. Sets *bytes to the bytes made and returns
/// the entry after the last one made.
size_t MakeLines(const Ranking& ss, size_t first, char* text, size_t room, size_t* bytes);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_REPORT_H_
