#include "analysis/report.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "common/large_alloc.h"
#include "common/output.h"

namespace uritally {

namespace {

// The ranking order: most requested first, equal counts in byte order of
// the URI. Each item holds the first bytes of its URI as numbers that order
// as the bytes do, so that most ties are broken without visiting the URI.
struct Item {
  static constexpr size_t kWords = 3;
  int64_t value;
  uint64_t head[kWords];
  std::string_view key;

  Item(std::string_view uri, int64_t count) : value(count), key(uri) {
    for (size_t w = 0; w < kWords; ++w) {
      uint64_t word = 0;
      for (size_t i = w * 8; i < w * 8 + 8; ++i) {
        word = word << 8 | (i < uri.size() ? static_cast<unsigned char>(uri[i]) : 0);
      }
      head[w] = word;
    }
  }

  bool operator<(const Item& o) const {
    if (value != o.value) return value > o.value;
    for (size_t w = 0; w < kWords; ++w) {
      if (head[w] != o.head[w]) return head[w] < o.head[w];
    }
    return key < o.key;
  }
};

// Below this many entries a second thread costs more than it saves.
constexpr size_t kParallelSort = 1 << 16;

}  // namespace

Ranking Rank(const Counts& counts) {
  std::vector<Item, LargeAllocator<Item>> items;
  items.reserve(counts.size());
  counts.ForEach([&](std::string_view uri, int64_t count) { items.emplace_back(uri, count); });
  // Two halves sorted at once, then merged; a small tally in one run.
  auto middle = items.size() < kParallelSort
                    ? items.end()
                    : items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
  if (middle == items.end()) {
    std::sort(items.begin(), items.end());
  } else {
    std::thread other([&] { std::sort(items.begin(), middle); });
    std::sort(middle, items.end());
    other.join();
  }
  // Merge the halves (or take the one sorted run) straight into the result.
  Ranking ss;
  ss.reserve(items.size());
  auto a = items.begin(), a_end = middle;
  auto b = middle, b_end = items.end();
  while (a != a_end && b != b_end) {
    const Item& next = *b < *a ? *b++ : *a++;
    ss.push_back({next.key, next.value});
  }
  for (; a != a_end; ++a) ss.push_back({a->key, a->value});
  for (; b != b_end; ++b) ss.push_back({b->key, b->value});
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
  // The banner goes out on its own, then the list in large blocks.
  Status s = WriteAll(fd, banner);
  if (!s.ok()) return s;
  constexpr size_t kBlock = 1 << 20;
  std::string block;
  block.reserve(kBlock + 64);
  for (const kv& entry : ss) {
    block.append(entry.Key);
    block.push_back(' ');
    char digits[24];
    block.append(digits, std::to_chars(digits, digits + sizeof digits, entry.Value).ptr);
    block.push_back('\n');
    if (block.size() >= kBlock) {
      s = WriteAll(fd, block);
      if (!s.ok()) return s;
      block.clear();
    }
  }
  return WriteAll(fd, block);
}

}  // namespace uritally
