#include "analysis/report.h"

#include <algorithm>
#include <charconv>

#include "common/output.h"

namespace uritally {

namespace {

// The first eight bytes of `key` as a number that orders as the bytes do,
// so that most ties in count are broken without visiting the URI.
uint64_t Prefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  }
  return prefix;
}

}  // namespace

std::vector<kv> Rank(const Counts& counts) {
  struct Item {
    int64_t value;
    uint64_t prefix;
    std::string_view key;
  };
  std::vector<Item> items;
  items.reserve(counts.size());
  counts.ForEach([&](std::string_view uri, int64_t count) {
    items.push_back({count, Prefix(uri), uri});
  });
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.value != b.value) return a.value > b.value;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.key < b.key;
  });
  std::vector<kv> ss;
  ss.reserve(items.size());
  for (const Item& item : items) ss.push_back({item.key, item.value});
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

Status WriteReport(int fd, std::string_view banner, const std::vector<kv>& ss) {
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
