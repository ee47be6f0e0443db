// SPDX-License-Identifier: Apache-2.0
#include "settings.h"

#include <gtest/gtest.h>

namespace uritally {
namespace {

// flags() registers f first, yet -end_time leads here: the options are listed by name, each help
// text on its own line after four spaces and a tab.
TEST(Settings, UsageTextIsExact) {
  EXPECT_EQ(UsageText(),
            "分析Nginx日志（给定时间段内的uri请求次数）:\n"
            "  -end_time int\n"
            "    \t结束时间\n"
            "  -f string\n"
            "    \t日志文件路径\n"
            "  -start_time int\n"
            "    \t开始时间\n"
            "  -time_position int\n"
            "    \t时间在nginx日志的位置，从0计数\n"
            "  -uri_position int\n"
            "    \turi在nginx日志的位置，从0计数\n");
}

}  // namespace
}  // namespace uritally
