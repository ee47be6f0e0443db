// SPDX-License-Identifier: Apache-2.0
// The progress line, seen on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "run/progress.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

TEST(Progress, Text) {
  EXPECT_EQ(ProgressLine::Text(512 << 20, 2048ull << 20, 2.0),
            "读取中：512.00 MiB / 2.00 GiB（25%），256.00 MiB/s，约剩 6 秒");
  EXPECT_EQ(ProgressLine::Text(1000, 0, 1.0), "读取中：1000 B，1000 B/s");
  // A file that grew while it was read: never more than all of it.
  EXPECT_EQ(ProgressLine::Text(3000, 2048, 1.0), "读取中：2.00 KiB / 2.00 KiB（100%），2.00 KiB/s");
}

TEST(Progress, ShowsOnATerminalAndIsErasedBeforeTheReport) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::string line =
      "203.0.113.9 - - [01/Dec/2026:08:00:00 +0800] \\\"GET /a HTTP/1.1\\\" 200 5";
  // A slow pipe keeps the run going for longer than a second; script(1)
  // gives the program a terminal for its standard error.
  const std::string pipeline = "(echo \"" + line + "\"; sleep 1.6; echo \"" + line + "\") | " +
                               URITALLY_BINARY +
                               " -f - -start_time 1796054400 -end_time 1796140800"
                               " -time_position 3 -uri_position 6";
  RunResult r = RunCommand({"script", "-qfec", pipeline, "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t banner = r.out.find("程序作者");
  ASSERT_NE(banner, std::string::npos) << r.out;
  std::string before = r.out.substr(0, banner);
  EXPECT_EQ(before.rfind("\r读取中：", 0), 0u) << before;
  EXPECT_TRUE(before.ends_with("\r\x1b[K")) << before;
  EXPECT_NE(r.out.find("/a 2"), std::string::npos);
}

}  // namespace
}  // namespace uritally::testing
