#include "analysis/report.h"

#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>

#include "common/large_alloc.h"
#include "common/output.h"
#include "common/thread_start.h"

namespace uritally {

namespace {

// The ranking order: most requested first, equal counts in byte order of
// the URI. An item holds its count and the first bytes of its URI as words
// that order as unsigned numbers, so that most comparisons are decided
// without visiting the URI, and without a branch that the processor has
// to guess.
struct Item {
  static constexpr size_t kWords = 4;
  uint64_t word[kWords];  // the count, turned so that more comes first; then the URI's head
  std::string_view key;

  Item(std::string_view uri, int64_t count) : key(uri) {
    word[0] = ~(static_cast<uint64_t>(count) ^ kSign);
    for (size_t w = 1; w < kWords; ++w) {
      uint64_t bytes = 0;
      for (size_t i = (w - 1) * 8; i < w * 8; ++i) {
        bytes = bytes << 8 | (i < uri.size() ? static_cast<unsigned char>(uri[i]) : 0);
      }
      word[w] = bytes;
    }
  }
  int64_t count() const { return static_cast<int64_t>(~word[0] ^ kSign); }

  bool operator<(const Item& o) const {
    const bool e0 = word[0] == o.word[0], e1 = word[1] == o.word[1];
    const bool e2 = word[2] == o.word[2], e3 = word[3] == o.word[3];
    const bool less = (word[0] < o.word[0]) |
                      (e0 & ((word[1] < o.word[1]) |
                             (e1 & ((word[2] < o.word[2]) | (e2 & (word[3] < o.word[3]))))));
    if (__builtin_expect(e0 & e1 & e2 & e3, 0)) return key < o.key;
    return less;
  }

 private:
  static constexpr uint64_t kSign = uint64_t{1} << 63;
};

using Items = std::vector<Item, LargeAllocator<Item>>;

// Below this many entries a second thread costs more than it saves.
constexpr size_t kParallelSort = 1 << 16;

// Sorts with a quicksort that partitions without branching on the
// comparisons, which are as good as random here.
void Sort(Items::iterator first, Items::iterator last) {
  boost::sort::pdqsort_branchless(first, last);
}

// How many of the first `d` items of the merge of the sorted runs a and b
// come from a.
size_t TakenFromA(const Item* a, size_t na, const Item* b, size_t nb, size_t d) {
  size_t lo = d > nb ? d - nb : 0;
  size_t hi = std::min(d, na);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (b[d - 1 - mid] < a[mid]) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Merges the sorted runs a and b into out[from, to) of the whole merge.
void MergeInto(const Item* a, size_t na, const Item* b, size_t nb, size_t from, size_t to,
               kv* out) {
  const size_t a_from = TakenFromA(a, na, b, nb, from), a_to = TakenFromA(a, na, b, nb, to);
  const Item *x = a + a_from, *x_end = a + a_to;
  const Item *y = b + (from - a_from), *y_end = b + (to - a_to);
  kv* o = out + from;
  auto put = [&o](const Item& item) { *o++ = {item.key, item.count()}; };
  while (x != x_end && y != y_end) put(*y < *x ? *y++ : *x++);
  for (; x != x_end; ++x) put(*x);
  for (; y != y_end; ++y) put(*y);
}

}  // namespace

Ranking Rank(const Counts& counts) {
  Items items;
  items.reserve(counts.size());
  counts.ForEach([&](std::string_view uri, int64_t count) { items.emplace_back(uri, count); });
  const size_t n = items.size();
  Ranking ss(n);
  if (n < kParallelSort) {
    Sort(items.begin(), items.end());
    for (size_t i = 0; i < n; ++i) ss[i] = {items[i].key, items[i].count()};
    return ss;
  }
  // Two halves sorted at once, then merged into the result at once: each
  // thread writes one half of it.
  // Without a second thread, the calling thread does both halves in turn.
  const size_t half = n / 2;
  std::thread other;
  auto sort_first = [&] { Sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(half)); };
  if (!StartThread(&other, sort_first)) sort_first();
  Sort(items.begin() + static_cast<std::ptrdiff_t>(half), items.end());
  if (other.joinable()) other.join();
  const Item* a = items.data();
  const Item* b = items.data() + half;
  auto merge_first = [&] { MergeInto(a, half, b, n - half, 0, n / 2, ss.data()); };
  if (!StartThread(&other, merge_first)) merge_first();
  MergeInto(a, half, b, n - half, n / 2, n, ss.data());
  if (other.joinable()) other.join();
  return ss;
}

std::string Banner(std::string_view elapsed) {
  std::string banner = "程序作者：Tamsorel\n\n邮箱：";
  banner += kContactEmail;
  banner += "\n\n运行时间：";
  banner += elapsed;
  banner += "\n\n";
  return banner;
}

Status WriteReport(int fd, std::string_view banner, const Ranking& ss) {
  // The banner goes out on its own, then the list in large blocks. The
  // block is had first, so that a report is never cut short for want of it.
  constexpr size_t kBlock = 1 << 20;
  constexpr size_t kCountRoom = 22;  // " ", a count of at most 20 characters, "\n"
  std::unique_ptr<char[]> block(new char[kBlock]);
  Status s = WriteAll(fd, banner);
  if (!s.ok()) return s;
  size_t used = 0;
  auto flush = [&] {
    Status st = WriteAll(fd, std::string_view(block.get(), used));
    used = 0;
    return st;
  };
  for (const kv& entry : ss) {
    if (used + entry.Key.size() + kCountRoom > kBlock) {
      s = flush();
      if (!s.ok()) return s;
      if (entry.Key.size() + kCountRoom > kBlock) {
        // A URI longer than a block goes out as it is.
        s = WriteAll(fd, entry.Key);
        if (!s.ok()) return s;
      }
    }
    char* p = block.get() + used;
    if (entry.Key.size() + kCountRoom <= kBlock) {
      std::memcpy(p, entry.Key.data(), entry.Key.size());
      p += entry.Key.size();
    }
    *p++ = ' ';
    p = std::to_chars(p, p + 20, entry.Value).ptr;
    *p++ = '\n';
    used = static_cast<size_t>(p - block.get());
  }
  return flush();
}

}  // namespace uritally
