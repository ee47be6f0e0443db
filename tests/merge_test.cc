// SPDX-License-Identifier: Apache-2.0
// Tests of uritally-merge: merging the reports of the parts of a log gives
// the report of the whole log, whether the reports are joined in memory, by
// the built programs or by GNU parallel; faults name their input.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "analysis/report.h"
#include "merge/merge_options.h"
#include "merge/merged_counts.h"
#include "merge/report_reader.h"
#include "reference_scan.h"
#include "report/report_writer.h"
#include "report_matchers.h"
#include "run/read_file.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

constexpr int64_t kBase = 1796054400;  // 01/Dec/2026:00:00:00 +0800

// Everything written to the anonymous file `fd`.
std::string Contents(int fd) {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t r = pread(fd, buf, sizeof buf, at);
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    at += r;
  }
  return text;
}

// The report that the analysis writes for `log`.
std::string ReportOf(const std::string& log, const ScanSettings& settings, uint64_t seed) {
  const int out = memfd_create("report", MFD_CLOEXEC);
  const int notes = memfd_create("notes", MFD_CLOEXEC);
  StringSource source(log, seed, 4096);
  Status s = AnalyzeSource(source, "log", settings, Outputs{out, notes});
  std::string report = s.ok() ? Contents(out) : "failed: " + s.message();
  close(out);
  close(notes);
  return report;
}

// The report that merging `reports` (one input) writes.
std::string MergeOf(const std::string& reports) {
  MergedCounts merged;
  Status s = ReadReports(reports, "reports", &merged);
  if (!s.ok()) return "failed: " + s.message();
  const int out = memfd_create("merged", MFD_CLOEXEC);
  s = WriteReport(out, Banner("0s"), merged.Rank(2), 2);
  std::string report = s.ok() ? Contents(out) : "failed: " + s.message();
  close(out);
  return report;
}

// Random logs of the combined format, with URIs that the report writes
// escaped or empty, lines that fall short of the fields, and timestamps
// around the windows.
class LogMaker {
 public:
  explicit LogMaker(uint64_t seed) : rng_(seed) {}

  std::vector<std::string> Lines() {
    std::vector<std::string> lines(static_cast<size_t>(Between(0, 300)));
    for (std::string& line : lines) line = Line();
    return lines;
  }

  ScanSettings Settings() {
    const int64_t start = kBase + Between(-600, 3600);
    return {start, start + Between(0, 2 * 3600), 3, 6};
  }

  int64_t Between(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng_);
  }

 private:
  std::string Line() {
    static constexpr const char* kUris[] = {
        "/",     "/favicon.ico", "/a", "/b?x=1", "/静态/页",   "/q\"uote", "/back\\slash",
        "/\xff", "/tab\tx",      "/c", "/d",     "/%E4%B8%AD", "/e/f/g/h", "程序作者：Tamsorel",
    };
    if (Between(0, 30) == 0) return "short line";
    const int64_t t = Between(0, 3 * 3600);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "01/Dec/2026:%02d:%02d:%02d +0800",
                  static_cast<int>(t / 3600), static_cast<int>(t / 60 % 60),
                  static_cast<int>(t % 60));
    // Two spaces before the URI give an empty URI field.
    const std::string uri = Between(0, 40) == 0 ? " /x" : kUris[Between(0, std::size(kUris) - 1)];
    return "10.0.0.1 - - [" + std::string(stamp) + "] \"GET " + uri +
           " HTTP/1.1\" 200 5 \"-\" \"-\"";
  }

  std::mt19937_64 rng_;
};

TEST(Merge, ReportsOfThePartsAddUpToTheWholeLog) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    LogMaker maker(seed);
    const std::vector<std::string> lines = maker.Lines();
    const ScanSettings settings = maker.Settings();
    // k parts cut at random line boundaries; some parts may be empty.
    const size_t k = static_cast<size_t>(maker.Between(1, 6));
    std::vector<size_t> cuts = {0, lines.size()};
    for (size_t i = 1; i < k; ++i)
      cuts.push_back(static_cast<size_t>(maker.Between(0, lines.size())));
    std::sort(cuts.begin(), cuts.end());
    std::string whole, reports;
    for (size_t part = 0; part + 1 < cuts.size(); ++part) {
      std::string log;
      for (size_t i = cuts[part]; i < cuts[part + 1]; ++i) log += lines[i] + "\n";
      whole += log;
      reports += ReportOf(log, settings, seed);
    }
    EXPECT_EQ(WithoutRunTime(MergeOf(reports)), WithoutRunTime(ReportOf(whole, settings, seed)))
        << "seed " << seed << ", " << k << " parts, " << Describe(settings);
  }
}

// A log of the combined format for the runs of the built programs.
std::string Log(const std::vector<std::string>& uris) {
  std::string log;
  for (const std::string& uri : uris) {
    log += "10.0.0.1 - - [01/Dec/2026:08:00:00 +0800] \"GET " + uri + " HTTP/1.1\" 200 5\n";
  }
  return log;
}

const std::vector<std::string> kWindow = {"-start_time",    std::to_string(kBase),
                                          "-end_time",      std::to_string(kBase + 86399),
                                          "-time_position", "3",
                                          "-uri_position",  "6"};

std::vector<std::string> Args(const std::string& log_path) {
  std::vector<std::string> args = {"-f", log_path};
  args.insert(args.end(), kWindow.begin(), kWindow.end());
  return args;
}

RunResult RunMerge(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {URITALLY_MERGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, input);
}

TEST(MergeProgram, ReadsFilesAndStandardInput) {
  ScratchDir dir;
  const std::string a =
      dir.Write("a.txt", RunUritally(Args(dir.Write("a.log", Log({"/x", "/y", "/x"})))).out);
  const std::string b = RunUritally(Args(dir.Write("b.log", Log({"/y", "/z", "/y"})))).out;
  const std::string c = dir.Write("c.txt", RunUritally(Args(dir.Write("c.log", Log({"/z"})))).out);

  RunResult r = RunMerge({a, "-", c}, b);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(WithoutRunTime(r.out), Report("/y 3\n/x 2\n/z 2\n"));
  // No argument reads standard input.
  r = RunMerge({}, b + b);
  EXPECT_EQ(WithoutRunTime(r.out), Report("/y 4\n/z 2\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(MergeProgram, AFaultGivesOneLineAndNoReport) {
  ScratchDir dir;
  const std::string good =
      dir.Write("good.txt", RunUritally(Args(dir.Write("a.log", Log({"/x"})))).out);
  // What uritally prints for a log that is not there.
  const RunResult missing_log = RunUritally(Args(dir.path() + "/nowhere.log"));
  ASSERT_EQ(missing_log.out, "文件不存在\n");
  const std::string bad = dir.Write("bad.txt", missing_log.out);
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{good, bad}, "", "读取报告失败：" + bad + "：第 1 份报告：日志文件不存在，没有报告\n"},
      {{good}, "", ""},
      {{}, "", "读取报告失败：标准输入：没有任何报告\n"},
      {{good, "-"},
       "x 1\n",
       "读取报告失败：标准输入：第 1 份报告，第 1 行：不是报告的开头，应为“程序作者：Tamsorel”\n"},
      {{good, dir.path() + "/none.txt"},
       "",
       "无法打开报告文件：" + dir.path() + "/none.txt：No such file or directory\n"},
      {{dir.path()}, "", "读取报告失败：" + dir.path() + "：Is a directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunMerge(c.args, c.input);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (!c.err.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(MergeProgram, HelpUnknownOptionsAndTheEndOfOptions) {
  ScratchDir dir;
  const std::string report = RunUritally(Args(dir.Write("a.log", Log({"/x"})))).out;
  dir.Write("-x", report);
  const std::string usage = std::string(kMergeUsage);
  for (const std::string help : {"-h", "--help"}) {
    const RunResult r = RunMerge({"a.txt", help});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  RunResult r = RunMerge({"-x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "uritally-merge：未知选项：-x\n" + usage);
  EXPECT_EQ(r.status, 2);
  // After "--" every argument is a report; "-" is standard input still.
  r = RunCommand({"sh", "-c", "cd '" + dir.path() + "' && '" + URITALLY_MERGE_BINARY + "' -- -x -"},
                 report);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(WithoutRunTime(r.out), Report("/x 2\n"));
  EXPECT_EQ(r.status, 0);
}

// The run time is the merge's own: the wait for the first report, which
// comes late here as it does over ssh, is not counted in it.
TEST(MergeProgram, RunTimeLeavesOutTheWaitForTheFirstReport) {
  ScratchDir dir;
  const std::string report =
      dir.Write("a.txt", RunUritally(Args(dir.Write("a.log", Log({"/x"})))).out);
  const RunResult r = RunCommand(
      {"sh", "-c", "{ sleep 2; cat '" + report + "'; } | '" + URITALLY_MERGE_BINARY + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t from = r.out.find("运行时间：");
  ASSERT_NE(from, std::string::npos);
  const std::string run_time = r.out.substr(from, r.out.find('\n', from) - from);
  // Two seconds would be written "2.…s"; the merge alone takes less than one.
  EXPECT_TRUE(run_time.ends_with("ms") || run_time.ends_with("µs") || run_time.ends_with("ns"))
      << run_time;
}

// The recipe for many servers, with GNU parallel running uritally on the
// parts of a log here rather than on hosts over ssh.
TEST(MergeProgram, ParallelOverThePartsOfALogGivesTheWholeReport) {
  if (RunCommand({"sh", "-c", "command -v parallel"}).status != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh test)";
  }
  ScratchDir dir;
  std::vector<std::string> uris;
  for (int i = 0; i < 500; ++i) uris.push_back("/p" + std::to_string(i * i % 37));
  const std::string whole = dir.Write("whole.log", Log(uris));
  std::vector<std::string> parts;
  for (size_t p = 0; p < 3; ++p) {
    const std::vector<std::string> part(uris.begin() + p * 200,
                                        uris.begin() + std::min<size_t>(500, p * 200 + 200));
    parts.push_back(dir.Write("part" + std::to_string(p) + ".log", Log(part)));
  }
  std::string window;
  for (const std::string& w : kWindow) window += " " + w;
  const std::string pipeline = "set -o pipefail; parallel --will-cite '" +
                               std::string(URITALLY_BINARY) + "' -f {}" + window + " ::: ";
  const std::string merge = " | '" + std::string(URITALLY_MERGE_BINARY) + "'";

  RunResult r =
      RunCommand({"bash", "-c", pipeline + parts[0] + " " + parts[1] + " " + parts[2] + merge});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no citation notice either
  EXPECT_EQ(WithoutRunTime(r.out), WithoutRunTime(RunUritally(Args(whole)).out));

  // One part missing: uritally's "文件不存在" reaches the merge, which fails,
  // and parallel counts the failed job in its status. When that line comes
  // first, the merge has left before parallel writes the other report, and
  // parallel is killed by SIGPIPE (141) instead: either way it fails.
  r = RunCommand({"bash", "-c",
                  pipeline + parts[0] + " " + dir.path() + "/gone.log" + merge +
                      "; echo \"${PIPESTATUS[*]}\" >&2"});
  EXPECT_EQ(r.out, "");
  // uritally also names the missing log on its standard error, which
  // parallel passes on before or after the merge's line.
  const std::string gone = "文件不存在：" + dir.path() + "/gone.log\n";
  std::string err = r.err;
  if (const size_t at = err.find(gone); at != std::string::npos) err.erase(at, gone.size());
  EXPECT_NE(r.err.find(gone), std::string::npos) << r.err;
  EXPECT_TRUE(err.ends_with("日志文件不存在，没有报告\n1 1\n") ||
              err.ends_with("日志文件不存在，没有报告\n141 1\n"))
      << r.err;
}

// The recipe for many servers with --tag, which marks each job's output
// with its argument as it marks a host's with the host: the reports are
// summed whole or interleaved line by line, the job that fails is named,
// and the statuses of both sides of the pipe tell what went wrong.
TEST(MergeProgram, ParallelTagNamesTheJobThatFails) {
  if (RunCommand({"sh", "-c", "command -v parallel"}).status != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh test)";
  }
  ScratchDir dir;
  std::vector<std::string> uris;
  for (int i = 0; i < 3000; ++i) uris.push_back("/p" + std::to_string(i * i % 101));
  const std::string whole = RunUritally(Args(dir.Write("whole.log", Log(uris)))).out;
  std::string parts;
  for (size_t p = 0; p < 3; ++p) {
    const std::vector<std::string> part(uris.begin() + p * 1000, uris.begin() + p * 1000 + 1000);
    parts += " " + dir.Write("part" + std::to_string(p) + ".log", Log(part));
  }
  std::string window;
  for (const std::string& w : kWindow) window += " " + w;
  const std::string uritally = "'" + std::string(URITALLY_BINARY) + "'";
  const std::string merge = " | '" + std::string(URITALLY_MERGE_BINARY) + "'";
  const std::string statuses = "; echo \"${PIPESTATUS[*]}\" >&2";

  for (const std::string mode : {"--tag", "--tag --line-buffer"}) {
    const RunResult r = RunCommand({"bash", "-c",
                                    "parallel --will-cite " + mode + " " + uritally + " -f {}" +
                                        window + " :::" + parts + merge + statuses});
    EXPECT_EQ(WithoutRunTime(r.out), WithoutRunTime(whole)) << mode;
    EXPECT_EQ(r.err, "0 0\n") << mode;
  }

  // A missing log: its tag is named and the merge fails. It stops reading
  // there, and parallel may then end with 0, 1 or SIGPIPE: only the merge's
  // status is sure.
  const std::string gone = dir.path() + "/gone.log";
  RunResult r = RunCommand({"bash", "-c",
                            "parallel --will-cite --tag " + uritally + " -f {}" + window +
                                " :::" + parts + " " + gone + merge + statuses});
  EXPECT_EQ(r.out, "");
  // The missing log is also named on uritally's standard error, which
  // parallel passes on with its tag, before or after the merge's line.
  EXPECT_NE(r.err.find("读取报告失败：标准输入：" + gone + "：日志文件不存在，没有报告\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("文件不存在：" + gone + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(" 1\n")) << r.err;

  // A job that cannot start uritally, as over ssh when it is not on the
  // PATH of a non-interactive login: no report comes from it, the merge
  // sums the others with status 0, and parallel's status counts the job.
  r = RunCommand({"bash", "-c",
                  "parallel --will-cite --tag {1} -f {2}" + window + " ::: " + uritally +
                      " uritally-nowhere :::+" + parts + merge + statuses});
  EXPECT_EQ(WithoutRunTime(r.out),
            WithoutRunTime(RunUritally(Args(dir.path() + "/part0.log")).out));
  EXPECT_NE(r.err.find("uritally-nowhere: command not found"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n1 0\n")) << r.err;
}

}  // namespace
}  // namespace uritally::testing
