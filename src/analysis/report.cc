// SPDX-License-Identifier: Apache-2.0
#include "analysis/report.h"

namespace uritally {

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
