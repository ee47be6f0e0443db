#include "analysis/report.h"

#include <algorithm>
#include <bit>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstddef>
#include <cstring>

#include "common/large_alloc.h"

namespace uritally {

namespace {

// The ranking is sorted in the memory of the list it becomes. An item is as
// large as a `kv`: where the URI's bytes begin, eight bytes of the URI as a
// number that orders as those bytes do, and the count, turned so that more
// comes first. Items are sorted by count and the first eight bytes without
// a visit to the URIs and without a branch that the processor has to guess;
// only runs that tie on both are then refined, eight bytes deeper at a time.
struct Item {
  const char* uri;
  uint64_t digit;
  uint64_t order;
};
static_assert(sizeof(Item) == sizeof(kv) && alignof(Item) == alignof(kv));

// An item is kept as the bytes of the kv whose place it holds, so that the
// list's memory only ever holds kv objects: std::bit_cast writes an item's
// bytes into a kv, and reads them back. The order lies where the kv keeps
// its value, and the URI and the digit where it keeps its key: the sorts
// read only as much as they compare.
struct UriAndDigit {
  const char* uri;
  uint64_t digit;
};
static_assert(offsetof(Item, order) == offsetof(kv, Value) &&
              sizeof(UriAndDigit) == sizeof(kv::Key));
void Put(kv* slot, const Item& item) { *slot = std::bit_cast<kv>(item); }
const char* UriIn(const kv& slot) { return std::bit_cast<UriAndDigit>(slot.Key).uri; }
uint64_t DigitIn(const kv& slot) { return std::bit_cast<UriAndDigit>(slot.Key).digit; }
uint64_t OrderIn(const kv& slot) { return static_cast<uint64_t>(slot.Value); }

constexpr uint64_t kSign = uint64_t{1} << 63;
uint64_t OrderOf(int64_t count) { return ~(static_cast<uint64_t>(count) ^ kSign); }
int64_t CountOf(uint64_t order) { return static_cast<int64_t>(~order ^ kSign); }

// Bytes [8 * depth, 8 * depth + 8) of `uri`, zero beyond its end, as a
// big-endian number: where two digits differ, so do the URIs, and in the
// same order (a URI that ends first sorts first, as it does in byte order).
uint64_t DigitOf(std::string_view uri, size_t depth) {
  const size_t from = depth * 8;
  if (from >= uri.size()) return 0;
  uint64_t bytes = 0;
  const size_t n = std::min<size_t>(8, uri.size() - from);
  std::memcpy(&bytes, uri.data() + from, n);
  return __builtin_bswap64(bytes);
}

bool ByOrderAndDigit(const kv& a, const kv& b) {
  const uint64_t order_a = OrderIn(a), order_b = OrderIn(b);
  const uint64_t digit_a = DigitIn(a), digit_b = DigitIn(b);
  return (order_a < order_b) | ((order_a == order_b) & (digit_a < digit_b));
}
bool ByDigit(const kv& a, const kv& b) { return DigitIn(a) < DigitIn(b); }
bool Ties(const kv& a, const kv& b) { return OrderIn(a) == OrderIn(b) && DigitIn(a) == DigitIn(b); }

// Below this many entries, halves for a second thread cost more than they
// save.
constexpr size_t kParallelSort = 1 << 16;
// Runs this short, or tied this deep, are sorted by their whole URIs.
constexpr size_t kShortRun = 16;
constexpr size_t kDeepest = 16;

// Sorts a run of items that tie on the count and on their first `depth`
// digits into byte order of the URI.
void Refine(kv* first, kv* last, size_t depth) {
  const size_t n = static_cast<size_t>(last - first);
  if (n < kShortRun || depth >= kDeepest) {
    std::sort(first, last, [](const kv& a, const kv& b) {
      return Counts::UriAt(UriIn(a)) < Counts::UriAt(UriIn(b));
    });
    return;
  }
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(UriIn(first[i + kAhead]) - 16);
    const char* const uri = UriIn(first[i]);
    Put(&first[i], Item{uri, DigitOf(Counts::UriAt(uri), depth), OrderIn(first[i])});
  }
  boost::sort::pdqsort_branchless(first, last, ByDigit);
  for (kv* run = first; run != last;) {
    kv* end = run + 1;
    while (end != last && DigitIn(*end) == DigitIn(*run)) ++end;
    if (end - run > 1) Refine(run, end, depth + 1);
    run = end;
  }
}

// Refines every run of [first, last) that ties on count and first digit.
void RefineRuns(kv* first, kv* last) {
  for (kv* run = first; run != last;) {
    kv* end = run + 1;
    while (end != last && Ties(*end, *run)) ++end;
    if (end - run > 1) Refine(run, end, 1);
    run = end;
  }
}

// Turns the sorted items into the list, in place.
void ToList(kv* first, kv* last) {
  constexpr size_t kAhead = 8;
  const size_t n = static_cast<size_t>(last - first);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(UriIn(first[i + kAhead]) - 16);
    first[i] = kv{Counts::UriAt(UriIn(first[i])), CountOf(OrderIn(first[i]))};
  }
}

}  // namespace

Ranker::Ranker(const Counts& counts, bool two_threads)
    : counts_(counts),
      in_halves_(two_threads && counts.size() >= kParallelSort),
      ss_(counts.size()),
      items_(ss_.data()),
      end_(items_ + ss_.size()),
      mid_(items_ + ss_.size() / 2) {
  // A large tally of several parts (the threads' tallies, merged) is
  // listed in two halves, each of parts of about half of its entries'
  // bytes.
  const size_t parts = counts.parts();
  split_ = parts;
  if (in_halves_ && parts > 1) {
    size_t total = 0;
    for (size_t p = 0; p < parts; ++p) total += counts.PartBytes(p);
    size_t bytes = counts.PartBytes(0);
    for (split_ = 1; split_ + 1 < parts && bytes + counts.PartBytes(split_) <= total / 2;
         ++split_) {
      bytes += counts.PartBytes(split_);
    }
  }
  for (size_t p = 0; p < split_; ++p) before_split_ += counts.PartSize(p);
}

void Ranker::List(int half) {
  const size_t from = half == 0 ? 0 : split_;
  const size_t to = half == 0 ? split_ : counts_.parts();
  size_t at = half == 0 ? 0 : before_split_;
  kv* const items = items_;
  for (size_t part = from; part < to; ++part) {
    counts_.ForEachIn(part, [&](std::string_view uri, int64_t count) {
      Put(&items[at++], Item{uri.data(), DigitOf(uri, 0), OrderOf(count)});
    });
  }
}

void Ranker::SortWhole() {
  boost::sort::pdqsort_branchless(items_, end_, ByOrderAndDigit);
  RefineRuns(items_, end_);
  ToList(items_, end_);
}

void Ranker::Split() { std::nth_element(items_, mid_, end_, ByOrderAndDigit); }

void Ranker::Sort(int half) {
  if (half == 0) {
    boost::sort::pdqsort_branchless(items_, mid_, ByOrderAndDigit);
  } else {
    boost::sort::pdqsort_branchless(mid_, end_, ByOrderAndDigit);
  }
}

void Ranker::FindMiddleRun() {
  lo_ = mid_;
  while (lo_ != items_ && Ties(lo_[-1], *mid_)) --lo_;
  hi_ = mid_ + 1;
  while (hi_ != end_ && Ties(*hi_, *mid_)) ++hi_;
}

void Ranker::Finish(int half) {
  if (half == 0) {
    RefineRuns(items_, lo_);
    ToList(items_, lo_);
  } else {
    if (hi_ - lo_ > 1) Refine(lo_, hi_, 1);
    RefineRuns(hi_, end_);
    ToList(lo_, end_);
  }
}

std::string Banner(std::string_view elapsed) {
  std::string banner = "程序作者：Tamsorel\n\n邮箱：";
  banner += kContactEmail;
  banner += "\n\n运行时间：";
  banner += elapsed;
  banner += "\n\n";
  return banner;
}

size_t MakeLines(const Ranking& ss, size_t first, char* text, size_t room, size_t* bytes) {
  constexpr size_t kAhead = 8;
  char* p = text;
  size_t i = first;
  for (; i < ss.size(); ++i) {
    if (i + kAhead < ss.size()) __builtin_prefetch(ss[i + kAhead].Key.data());
    if (static_cast<size_t>(p - text) + ss[i].Key.size() + kCountRoom > room) break;
    p = FormatLine(p, ss[i], true);
  }
  *bytes = static_cast<size_t>(p - text);
  return i;
}

}  // namespace uritally
