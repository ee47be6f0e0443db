// SPDX-License-Identifier: Apache-2.0
//
// End-to-end runs with URITALLY_SPAN: the file it names tells the earliest
// and latest timestamps of all the logs, in the window or not, and the
// requests counted; it is written only after a report, and never over a log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// Runs uritally with `args` under `env` (NAME=VALUE words before it).
RunResult RunWith(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(URITALLY_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

TEST(Span, TellsTheTimesOfEveryLogAndTheRequestsCounted) {
  ScratchDir dir;
  // The day before and the day after the window lie in the second log, as in
  // a rotation; "/" and a bad timestamp count for neither.
  const std::string a = dir.Write(
      "a.log", Line("/a", "01/Dec/2026:08:00:00 +0800") + Line("/", "20/Nov/2026:00:00:00 +0800") +
                   Line("/b", "not a time") + Line("/a", "01/Dec/2026:09:00:00 +0800"));
  const std::string b =
      dir.Write("b.log.gz", Compress(Format::kGzip,
                                     Line("/c", "02/Dec/2026:00:00:07 +0800") +
                                         Line("/a", "30/Nov/2026:23:59:58 +0800") +
                                         Line("/b", "01/Dec/2026:23:59:59 +0800"),
                                     6));
  const std::string span = dir.path() + "/span";
  for (const char* threads : {"URITALLY_THREADS=1", "URITALLY_THREADS=3"}) {
    std::vector<std::string> args = Options(a);
    args.push_back(b);
    RunResult r = RunWith({threads, "URITALLY_SPAN=" + span}, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n"));
    // 30/Nov 23:59:58 and 02/Dec 00:00:07 in +0800.
    EXPECT_EQ(Slurp(span), "earliest 1796054398\nlatest 1796140807\nrequests 3\n") << threads;
  }
}

TEST(Span, AnEmptyWindowOrNoTimestampIsToldToo) {
  ScratchDir dir;
  const std::string span = dir.path() + "/span";
  const std::string early = dir.Write("early.log", Line("/a", "30/Nov/2026:10:00:00 +0800"));
  RunResult r = RunWith({"URITALLY_SPAN=" + span}, Options(early));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report(""));
  EXPECT_EQ(Slurp(span), "earliest 1796004000\nlatest 1796004000\nrequests 0\n");

  const std::string untimed = dir.Write("untimed.log", Line("/a", "yesterday noon") + "short\n");
  r = RunWith({"URITALLY_SPAN=" + span}, Options(untimed));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(span), "earliest -\nlatest -\nrequests 0\n");
}

TEST(Span, NothingIsWrittenOverALogOrAfterAFailedRun) {
  ScratchDir dir;
  const std::string log = dir.Write("a.log", Line("/a"));
  const std::string span = dir.Write("span", "earlier\n");

  // The span's file is the log: refused before anything is read.
  RunResult r = RunWith({"URITALLY_SPAN=" + log}, Options(log));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "URITALLY_SPAN 所指的文件就是日志文件：" + log + "\n");
  EXPECT_EQ(Slurp(log), Line("/a"));

  // A log missing: no report, and the file as it was.
  std::vector<std::string> args = Options(log);
  args.push_back(dir.path() + "/none.log");
  r = RunWith({"URITALLY_SPAN=" + span}, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Slurp(span), "earlier\n");

  // A file that cannot be written: the report stands, the status says the
  // span is missing.
  const std::string nowhere = dir.path() + "/no/span";
  r = RunWith({"URITALLY_SPAN=" + nowhere}, Options(log));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 1\n"));
  EXPECT_EQ(r.err, "写入 URITALLY_SPAN 失败：" + nowhere + "：No such file or directory\n");
}

}  // namespace
}  // namespace uritally::testing
