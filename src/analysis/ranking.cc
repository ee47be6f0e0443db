// SPDX-License-Identifier: Apache-2.0
#include "analysis/ranking.h"

#include <algorithm>
#include <array>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace uritally {

namespace {

// The ranking is sorted in the memory of the list it becomes. An item is as
// large as a `kv`: eight bytes of the URI as a number that orders as those
// bytes do, where the URI's bytes begin, and the count, turned so that more
// comes first. Items are sorted by those sixteen bytes without a visit to
// the URIs, a byte at a time (SortFrom); only items that tie on all of them
// are visited again, for the next eight bytes of their URIs. Once sorted,
// each item ends and the entry it stands for is created in its place.
//
// The URI lies between the digit and the order: side by side, the two are
// copied as one 16-byte vector, and Distribute's walk from slot to slot
// then waits for the digit to come out of a vector register: 8% more time
// to rank 4 M new URIs.
struct Item {
  uint64_t digit;   // DigitOf the URI at the depth being sorted
  const char* uri;  // as the tally holds it: Counts::UriAt gives the URI
  uint64_t order;   // OrderOf the count
};
static_assert(sizeof(Item) == sizeof(kv) && alignof(Item) == alignof(kv),
              "an entry takes the place of the item it stands for");
static_assert(std::is_trivially_destructible_v<Item> && std::is_trivially_destructible_v<kv>);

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

// Byte `b` of an item's key: the order's eight bytes, then the digit's, most
// significant first.
unsigned KeyByte(const Item& item, int b) {
  const uint64_t word = b < 8 ? item.order : item.digit;
  return static_cast<unsigned>(word >> (56 - 8 * (b & 7))) & 0xff;
}

// Below this many items, a range is sorted by comparisons rather than
// distributed into 256 buckets; below this many entries, halves for a
// second thread cost more than they save; items tied this deep are sorted
// by their whole URIs.
constexpr size_t kShortRun = 128;
constexpr size_t kParallelSort = 1 << 16;
constexpr size_t kDeepest = 16;

bool ByOrderAndDigit(const Item& a, const Item& b) {
  return (a.order < b.order) | ((a.order == b.order) & (a.digit < b.digit));
}
bool Ties(const Item& a, const Item& b) { return a.order == b.order && a.digit == b.digit; }

// The whole order of two items that tie on the digits before the one they
// hold: by count, then by that digit, then by the rest of the URI.
bool Before(const Item& a, const Item& b) {
  if (a.order != b.order) return a.order < b.order;
  if (a.digit != b.digit) return a.digit < b.digit;
  return Counts::UriAt(a.uri) < Counts::UriAt(b.uri);
}

// Gives every item of [first, last) the digit of its URI at `depth`.
void LoadDigits(Item* first, Item* last, size_t depth) {
  constexpr size_t kAhead = 8;
  const size_t n = static_cast<size_t>(last - first);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(first[i + kAhead].uri - 16);
    first[i].digit = DigitOf(Counts::UriAt(first[i].uri), depth);
  }
}

// The first byte of the key, from `byte` on, in which the items of
// [first, last) differ; 16 when they tie on the whole key.
int FirstVaryingByte(const Item* first, const Item* last, int byte) {
  uint64_t order_bits = 0, digit_bits = 0;
  const uint64_t order = first->order, digit = first->digit;
  for (const Item* it = first + 1; it != last; ++it) {
    order_bits |= it->order ^ order;
    digit_bits |= it->digit ^ digit;
  }
  if (byte < 8 && order_bits != 0) return std::max(byte, __builtin_clzll(order_bits) / 8);
  if (digit_bits != 0) return std::max(std::max(byte, 8), 8 + __builtin_clzll(digit_bits) / 8);
  return 16;
}

// Where the buckets of one byte of the key begin: bucket v, the items whose
// byte is v, takes [starts[v], starts[v + 1]).
using Buckets = std::array<size_t, 257>;

// Puts the items of [first, last) in the order of their key's byte `byte`,
// in place: each item is swapped straight into its bucket.
void Distribute(Item* first, Item* last, int byte, Buckets* starts) {
  std::array<size_t, 256> sizes{};
  for (const Item* it = first; it != last; ++it) ++sizes[KeyByte(*it, byte)];
  std::array<size_t, 256> next;
  size_t at = 0;
  for (unsigned v = 0; v < 256; ++v) {
    (*starts)[v] = next[v] = at;
    at += sizes[v];
  }
  (*starts)[256] = at;
  for (unsigned v = 0; v < 256; ++v) {
    const size_t end = (*starts)[v + 1];
    while (next[v] < end) {
      Item item = first[next[v]];
      unsigned b = KeyByte(item, byte);
      while (b != v) {
        std::swap(item, first[next[b]++]);
        b = KeyByte(item, byte);
      }
      first[next[v]++] = item;
    }
  }
}

// The state of a range of items being sorted: they tie on the digits
// before `depth`, hold the digit at `depth`, and tie on the bytes of the
// key before `byte`.
struct Level {
  size_t depth;
  int byte;
};

// Finds the first byte, from `level` on, in which the items of [first,
// last) differ, going a digit deeper while they tie on the whole key.
// Returns false when they are to be sorted by comparisons: few, or tied
// too deep.
bool FindSplit(Item* first, Item* last, Level* level) {
  for (;;) {
    if (static_cast<size_t>(last - first) < kShortRun || level->depth >= kDeepest) return false;
    level->byte = FirstVaryingByte(first, last, level->byte);
    if (level->byte < 16) return true;
    // Tied on the count and on every byte so far: the next eight decide.
    LoadDigits(first, last, ++level->depth);
    level->byte = 8;
  }
}

void SortFrom(Item* first, Item* last, Level level);

// Sorts a short range of items at `level` by comparisons of their keys;
// runs that tie on the whole key go on to their next digit.
void SortShort(Item* first, Item* last, size_t depth) {
  if (depth >= kDeepest) {
    std::sort(first, last, Before);
    return;
  }
  boost::sort::pdqsort_branchless(first, last, ByOrderAndDigit);
  for (Item* run = first; run != last;) {
    Item* end = run + 1;
    while (end != last && Ties(*end, *run)) ++end;
    if (end - run > 1) {
      LoadDigits(run, end, depth + 1);
      SortFrom(run, end, {depth + 1, 8});
    }
    run = end;
  }
}

// Sorts [first, last), whose items are at `level`: by count, most first,
// then by URI. A radix sort, most significant byte first, that skips the
// bytes in which all items agree; only URIs that tie on a whole digit are
// visited again, for the next one.
void SortFrom(Item* first, Item* last, Level level) {
  if (last - first < 2) return;
  if (!FindSplit(first, last, &level)) {
    SortShort(first, last, level.depth);
    return;
  }
  Buckets starts;
  Distribute(first, last, level.byte, &starts);
  for (unsigned v = 0; v < 256; ++v) {
    SortFrom(first + starts[v], first + starts[v + 1], {level.depth, level.byte + 1});
  }
}

// Turns the sorted items of [first, last) into the entries they stand for,
// in place: each item ends and its entry is created in its storage.
void ToList(Item* first, Item* last) {
  constexpr size_t kAhead = 8;
  const size_t n = static_cast<size_t>(last - first);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(first[i + kAhead].uri - 16);
    const Item item = first[i];
    std::destroy_at(first + i);
    ::new (static_cast<void*>(first + i)) kv{Counts::UriAt(item.uri), CountOf(item.order)};
  }
}

// Ranks the entries of a tally: most requested first, equal counts in
// ascending byte order of the URI, so that every run ranks alike. The
// keys refer to the tally, which must outlive the result.
//
// The work comes in steps, a large tally's in halves that may run at the
// same time on two threads when Rank's executor has a second one: List(0) and
// List(1); then, when in_halves(), Split(), Sort(0) and Sort(1);
// otherwise SortWhole(). Each step begins once the ones before it are
// done. Take() hands the list over, in the memory that held the items.
// Throws std::bad_alloc when memory runs out.
class Ranker {
 public:
  // Readies the ranking of `counts`, in halves when `two_threads` and the
  // tally is large enough for halves to pay.
  Ranker(const Counts& counts, bool two_threads);
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;

  bool in_halves() const { return in_halves_; }
  // Whether List(1) has any parts of the tally to list.
  bool lists_in_halves() const { return split_ < counts_.parts(); }

  // Lists the entries of half of the tally's parts as items to sort.
  void List(int half);
  // Sorts every item and lists them in order.
  void SortWhole();
  // Shares the items out into two halves, every item of the first to be
  // ranked before every item of the second.
  void Split();
  // Sorts the items of a half and lists them in order.
  void Sort(int half);

  // REQUIRES: the steps are done, so that every item has become an entry.
  Ranking Take() { return Ranking(std::move(block_), size_); }

 private:
  const Counts& counts_;
  bool in_halves_;
  size_t size_;
  LargeBlock block_;  // the items, until they become the list
  Item* items_;
  Item* end_;
  Item* mid_;                // where the second half begins
  size_t split_ = 0;         // the first part of List(1)
  size_t before_split_ = 0;  // the entries of the parts before it
  // What Split left: for each half, ranges of items to sort, each with
  // how deep its items are known to tie.
  struct Range {
    Item* first;
    Item* last;
    size_t depth;  // they tie on the digits before this one, and hold it
    int byte;      // and on the bytes of the key before this one
  };
  std::vector<Range> ranges_[2];
};

}  // namespace

Ranker::Ranker(const Counts& counts, bool two_threads)
    : counts_(counts),
      in_halves_(two_threads && counts.size() >= kParallelSort),
      size_(counts.size()),
      block_(size_ * sizeof(Item)),
      items_(static_cast<Item*>(block_.data())),
      end_(items_ + size_),
      mid_(end_) {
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
  Item* const items = items_;
  for (size_t part = from; part < to; ++part) {
    counts_.ForEachIn(part, [&](std::string_view uri, int64_t count) {
      ::new (static_cast<void*>(items + at++)) Item{DigitOf(uri, 0), uri.data(), OrderOf(count)};
    });
  }
}

void Ranker::SortWhole() {
  SortFrom(items_, end_, {0, 0});
  ToList(items_, end_);
}

void Ranker::Split() {
  // The items are distributed by the first byte in which they differ. The
  // buckets before the one that holds the middle item go to the first
  // half, those after it to the second. That bucket is distributed in turn
  // while it holds more than a quarter of the items; then it goes whole to
  // the half that it leaves the smaller.
  const size_t n = size_;
  Item* first = items_;
  Item* last = end_;
  Item* const middle = items_ + n / 2;
  Level level{0, 0};
  for (;;) {
    if (static_cast<size_t>(last - first) <= n / 4 || !FindSplit(first, last, &level)) break;
    Buckets starts;
    Distribute(first, last, level.byte, &starts);
    const Level next{level.depth, level.byte + 1};
    unsigned v = 0;
    while (first + starts[v + 1] <= middle) ++v;
    for (unsigned b = 0; b < 256; ++b) {
      if (b != v && starts[b + 1] > starts[b]) {
        ranges_[b < v ? 0 : 1].push_back(
            {first + starts[b], first + starts[b + 1], next.depth, next.byte});
      }
    }
    last = first + starts[v + 1];
    first += starts[v];
    level = next;
  }
  const int to = middle - first >= last - middle ? 0 : 1;
  ranges_[to].push_back({first, last, level.depth, level.byte});
  mid_ = to == 0 ? last : first;
}

void Ranker::Sort(int half) {
  for (const Range& r : ranges_[half]) SortFrom(r.first, r.last, {r.depth, r.byte});
  if (half == 0) {
    ToList(items_, mid_);
  } else {
    ToList(mid_, end_);
  }
}

Ranking Rank(const Counts& counts, const Executor& executor) {
  Ranker ranker(counts, executor.threads() > 1);
  if (ranker.lists_in_halves()) {
    executor.RunAll({[&] { ranker.List(0); }, [&] { ranker.List(1); }});
  } else {
    ranker.List(0);
  }
  if (!ranker.in_halves()) {
    ranker.SortWhole();
    return ranker.Take();
  }
  // Each thread sorts and lists its half.
  ranker.Split();
  executor.RunAll({[&] { ranker.Sort(0); }, [&] { ranker.Sort(1); }});
  return ranker.Take();
}

}  // namespace uritally
