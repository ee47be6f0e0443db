// SPDX-License-Identifier: Apache-2.0
#include "merge/report_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "merge/merged_counts.h"

namespace uritally {
namespace {

using Ranked = std::vector<std::pair<std::string, int64_t>>;

// A banner as uritally writes it, with the run time `elapsed`.
std::string Head(const std::string& elapsed = "1.5ms") {
  return "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：" + elapsed + "\n\n";
}

Ranked ToRanked(MergedCounts& merged) {
  Ranked out;
  for (const kv& entry : merged.Rank(2)) out.emplace_back(std::string(entry.Key), entry.Value);
  return out;
}

// Reads `input` as the input "in" and returns the ranking, or the message.
std::pair<Ranked, std::string> Merge(const std::string& input) {
  MergedCounts merged;
  Status s = ReadReports(input, "in", &merged);
  if (!s.ok()) return {{}, s.message()};
  return {ToRanked(merged), ""};
}

TEST(ReportReader, SumsEveryReportOfAnInputAndRanks) {
  const std::string input = Head() + "/a 5\n/b\\x22\\\\ 3\n 2\n" +  // an empty URI field
                            Head("1h0m0.5s") +                      // a report with no URI
                            Head("999ns") + "/b\\x22\\\\ 4\n程序作者：Tamsorel 2\n/c 2\n/%E4 1\n";
  auto [ranked, error] = Merge(input);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ranked, (Ranked{{"/b\\x22\\\\", 7},
                            {"/a", 5},
                            {"", 2},
                            {"/c", 2},
                            {"程序作者：Tamsorel", 2},
                            {"/%E4", 1}}));
}

TEST(ReportReader, SumsUpToTheLargestCount) {
  // Past a total of 2^63 - 1 the sums are checked one by one: a URI may
  // still reach the bound while others keep adding up.
  auto [ranked, error] = Merge(Head() + "/a 9223372036854775806\n/b 5\n" + Head() + "/b 7\n/a 1\n");
  EXPECT_EQ(error, "");
  EXPECT_EQ(ranked, (Ranked{{"/a", INT64_MAX}, {"/b", 12}}));
}

TEST(ReportReader, RefusesWhatIsNotAWholeReport) {
  const std::string report = Head() + "/a 3\n";  // lines 1-7
  // Lines are counted within each report, the banner's first line being 1.
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "没有任何报告"},
      {"文件不存在\n", "第 1 份报告：日志文件不存在，没有报告"},
      {report + "文件不存在\n", "第 2 份报告：日志文件不存在，没有报告"},
      {"note\n" + report, "第 1 份报告，第 1 行：不是报告的开头，应为“程序作者：Tamsorel”"},
      {"\xEF\xBB\xBF" + report, "第 1 份报告，第 1 行：不是报告的开头，应为“程序作者：Tamsorel”"},
      {"程序作者：Tamsorel\n\n邮箱：x@y\n",
       "第 1 份报告，第 3 行：报告开头不完整，应为“邮箱：tamsorel@uritally.org”"},
      {Head("soon"), "第 1 份报告，第 5 行：运行时间的格式不对"},
      {"程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n/a 1\n",
       "第 1 份报告，第 5 行：报告开头不完整，应为“运行时间：……”"},
      {Head().substr(0, Head().size() - 1) + "/a 1\n",
       "第 1 份报告，第 6 行：报告开头不完整，应为空行"},
      {"程序作者：Tamsorel\n\n", "第 1 份报告，第 3 行：输入在报告开头处结束，报告不完整"},
      {report + "/b 2", "第 1 份报告，第 8 行：最后一行没有换行符，报告不完整"},
      {report + "/b\n", "第 1 份报告，第 8 行：缺少次数，应为“URI 次数”"},
      {report + "\n", "第 1 份报告，第 8 行：空行，应为“URI 次数”"},
      {report + "/b \n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b 0\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b 02\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b -2\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b +2\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b 2x\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {report + "/b 2\r\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      // uritally's note on skipped lines, sent into the report by 2>&1.
      {report + "注意：2 行字段数不足，未计入统计\n", "第 1 份报告，第 8 行：次数不是十进制正整数"},
      {Head() + "/a 9223372036854775808\n", "第 1 份报告，第 7 行：次数超出 64 位整数的范围"},
      {Head() + "/a 99999999999999999999999\n", "第 1 份报告，第 7 行：次数超出 64 位整数的范围"},
      // Counts that rise: a banner of a second report was lost.
      {report + "/b 4\n", "第 1 份报告，第 8 行：次数大于上一行的次数，不是排名的次序"},
      {Head() + "/a 9223372036854775807\n" + Head() + "/b 5\n/a 1\n",
       "第 2 份报告，第 8 行：这个 URI 的次数之和超出 64 位整数的范围"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Merge(c.input).second, "读取报告失败：in：" + c.message) << c.input;
  }
}

// `text` with every line marked by `tag` and a TAB, as parallel --tag marks
// the output of a host.
std::string Tagged(const std::string& tag, const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
    out += tag + "\t" + text.substr(from, lf + 1 - from);
    from = lf + 1;
  }
  return out + (from < text.size() ? tag + "\t" + text.substr(from) : "");
}

// The lines of `a` and `b` taken in turn, as --line-buffer may interleave them.
std::string Interleaved(const std::string& a, const std::string& b) {
  std::string out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    for (size_t* at : {&i, &j}) {
      const std::string& text = at == &i ? a : b;
      if (*at >= text.size()) continue;
      const size_t lf = text.find('\n', *at);
      const size_t next = lf == std::string::npos ? text.size() : lf + 1;
      out += text.substr(*at, next - *at);
      *at = next;
    }
  }
  return out;
}

TEST(ReportReader, ReadsTheReportsOfEachTagApart) {
  const std::string web1 = Head() + "/a 5\n/b 2\n";
  const std::string web2 = Head("2s") + "/b 4\n/c 1\n" + Head() + "/a 1\n";
  // Interleaved, the banner of one tag falls between the ranking lines of
  // the other, and the counts of the two rise and fall.
  auto [ranked, error] =
      Merge(Interleaved(Tagged("web1", web1), Tagged("web2", web2)) + Head() + "/d 9\n");
  EXPECT_EQ(error, "");
  EXPECT_EQ(ranked, (Ranked{{"/d", 9}, {"/a", 6}, {"/b", 6}, {"/c", 1}}));
  // A tag may be empty, or hold spaces (parallel joins many arguments so).
  std::tie(ranked, error) = Merge(Tagged("", web1) + Tagged("a b", web1));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ranked, (Ranked{{"/a", 10}, {"/b", 4}}));

  const std::string report = Head() + "/a 3\n";  // lines 1-7
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {Tagged("web1", report) + Tagged("web2", "文件不存在\n"), "web2：日志文件不存在，没有报告"},
      {Tagged("web2", report + "文件不存在\n"), "web2：第 2 份报告：日志文件不存在，没有报告"},
      {Interleaved(Tagged("web1", report), Tagged("web2", report + "/b 4\n")),
       "web2：第 8 行：次数大于上一行的次数，不是排名的次序"},
      {Tagged("web2", report + report + "/b\n"),
       "web2：第 2 份报告，第 8 行：缺少次数，应为“URI 次数”"},
      {Tagged("web1", report) + Tagged("web2", "note\n"),
       "web2：第 1 行：不是报告的开头，应为“程序作者：Tamsorel”"},
      // A report cut short inside a line, and the next host's line after it.
      {Tagged("web1", report + "/b 2") + Tagged("web2", report),
       "web1：第 8 行：标记之后还有制表符：这一行被截断，接上了另一行"},
      {Tagged("web1", report + "/b 2"), "web1：第 8 行：最后一行没有换行符，报告不完整"},
      {Tagged("web1", report) + Tagged("web2", "程序作者：Tamsorel\n\n") + report,
       "web2：第 3 行：输入在报告开头处结束，报告不完整"},
      // Untagged lines keep their own reports beside the tagged ones.
      {Tagged("web1", report) + "/a 1\n",
       "第 1 份报告，第 1 行：不是报告的开头，应为“程序作者：Tamsorel”"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Merge(c.input).second, "读取报告失败：in：" + c.message) << c.input;
    MergedCounts merged;
    EXPECT_EQ(ReadReports(c.input, "in", &merged).code(), Status::kCorruption) << c.input;
  }
}

TEST(ReportReader, ReadsLinesLongerThanItsBuffer) {
  const std::string uri = "/" + std::string(3 << 20, 'x');
  const std::string input = Head() + uri + " 2\n/a 1\n" + Head() + "/a 2\n";
  const int fd = memfd_create("report", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  MergedCounts merged;
  Status s = ReadReportsFrom(fd, "in", &merged);
  close(fd);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(ToRanked(merged), (Ranked{{"/a", 3}, {uri, 2}}));
}

}  // namespace
}  // namespace uritally
