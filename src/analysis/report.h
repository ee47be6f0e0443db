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
#include <type_traits>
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

/// Ranks the entries of a tally: most requested first, equal counts in
/// ascending byte order of the URI, so that every run ranks alike. The
/// keys refer to the tally, which must outlive the result.
///
/// The work comes in steps, a large tally's in halves that may run at the
/// same time on two threads when the caller has a second one: List(0) and
/// List(1); then, when in_halves(), Split(), Sort(0) and Sort(1);
/// otherwise SortWhole(). Each step begins once the ones before it are
/// done. Take() hands the list over. Throws std::bad_alloc when memory runs
/// out.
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
  /// Shares the items out into two halves, every item of the first to be
  /// ranked before every item of the second.
  void Split();
  /// Sorts the items of a half and lists them in order.
  void Sort(int half);

  Ranking Take() { return std::move(ss_); }

 private:
  const Counts& counts_;
  bool in_halves_;
  Ranking ss_;
  kv* items_;
  kv* end_;
  kv* mid_;                  // where the second half begins
  size_t split_ = 0;         // the first part of List(1)
  size_t before_split_ = 0;  // the entries of the parts before it
  // What Split left: for each half, ranges of items to sort, each with
  // how deep its items are known to tie.
  struct Range {
    kv* first;
    kv* last;
    size_t depth;  // they tie on the digits before this one, and hold it
    int byte;      // and on the bytes of the key before this one
  };
  std::vector<Range> ranges_[2];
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
