// SPDX-License-Identifier: Apache-2.0
#include "report/report_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uritally {
namespace {

// The report as WriteReport leaves it in a file.
std::string Written(const Ranking& ss, unsigned threads) {
  const int fd = memfd_create("report", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(WriteReport(fd, "banner\n", ss, threads).ok());
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(fd);
  return text;
}

TEST(WriteReport, EveryLineInOrder) {
  // A short list is written by one thread; a long one has the lines of its
  // second half made ahead on another thread, as many as fit in a few
  // mebibytes, the rest after them. URIs longer than the block that lines
  // are gathered in, in either half, go out as they are. Held to one
  // thread, it makes every line itself.
  for (size_t n : {size_t{0}, size_t{3}, size_t{300000}}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<std::string> uris;
    for (size_t i = 0; i < n; ++i)
      uris.push_back("/item/" + std::to_string(i) + std::string(50, 'q'));
    if (n > 3) {
      uris[n / 4] = std::string(3 << 20, 'a');
      uris[n / 2 + 10] = std::string(3 << 20, 'b');
      uris[n - 5] = "";
    }
    Ranking ss(n);
    std::string expected = "banner\n";
    for (size_t i = 0; i < n; ++i) {
      const auto count = static_cast<int64_t>(i % 3 == 0 ? INT64_MAX - i : n - i);
      ss[i] = kv{uris[i], count};
      expected += uris[i] + " " + std::to_string(count) + "\n";
    }
    EXPECT_TRUE(Written(ss, 2) == expected);
    EXPECT_TRUE(Written(ss, 1) == expected);
  }
}

}  // namespace
}  // namespace uritally
