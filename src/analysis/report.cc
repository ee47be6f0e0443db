#include "analysis/report.h"

#include <algorithm>
#include <charconv>

#include "common/output.h"

namespace uritally {

std::vector<kv> Rank(const Counts& counts) {
  std::vector<kv> ss;
  ss.reserve(counts.size());
  for (const auto& [uri, count] : counts) ss.push_back({uri, count});
  std::sort(ss.begin(), ss.end(), [](const kv& a, const kv& b) {
    return a.Value != b.Value ? a.Value > b.Value : a.Key < b.Key;
  });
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
